#pragma once
// Programs a test runs as a technician would: a shell command, with what it printed and its
// exit code, and q9sim in a process of its own behind its pty.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace q9::test {

struct CommandOutcome {
  int exitCode = -1;   // -1 when the command did not exit by itself
  std::string output;  // stdout and stderr together
};

inline CommandOutcome RunShell(const std::string& command) {
  CommandOutcome outcome;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return outcome;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) outcome.output.append(buf, n);
  const int status = pclose(pipe);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// A program started with its standard output and standard error on pipes of their own,
// which the test reads while it runs (to act at the moment it prints something), then waits
// for. Killed if it still runs when the object goes.
class StartedProgram {
 public:
  explicit StartedProgram(const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(outPipe[1], STDOUT_FILENO);
      dup2(errPipe[1], STDERR_FILENO);
      for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }
  ~StartedProgram() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_})
      if (fd >= 0) close(fd);
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Reads on until a line of standard error starts with `prefix`; false when the program
  // ends first or `timeoutMs` pass.
  bool WaitForErrLine(const std::string& prefix, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      for (size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos;
           start = end + 1)
        if (err.compare(start, prefix.size(), prefix) == 0) return true;
      if (!ReadSome(10)) return false;
    }
    return false;
  }
  void Signal(int signal) const { kill(pid_, signal); }
  // The exit status, or 128 + the signal that ended it; reads both streams to their end.
  int Wait() {
    while (ReadSome(100)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out, err;

 private:
  // Waits up to `ms` for either stream; false once both have ended.
  bool ReadSome(int ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (poll(fds, 2, ms) <= 0) return true;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      int& fd = i == 0 ? out_ : err_;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      if (n <= 0) {
        close(fd);
        fd = -1;
      }
    }
    return out_ >= 0 || err_ >= 0;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool waited_ = false;
};

// q9sim (`program`) with `options`, ended when the object goes. Path() is the pty it printed
// on its first line; empty when it printed none within 10 s.
class Q9simProcess {
 public:
  Q9simProcess(const char* program, const std::vector<std::string>& options) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const auto& option : options) argv.push_back(const_cast<char*>(option.c_str()));
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    close(out[1]);
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
  }
  ~Q9simProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Q9simProcess(const Q9simProcess&) = delete;
  Q9simProcess& operator=(const Q9simProcess&) = delete;
  const std::string& Path() const { return path_; }
  // SIGSTOP and SIGCONT hold it as a machine under load would: behind the wall clock.
  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

}  // namespace q9::test
