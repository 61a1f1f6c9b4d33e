#pragma once
// A program run with its standard error on a terminal of a given width, as a technician's
// window would be, and its standard output elsewhere: everything it drew on the terminal,
// byte for byte, is kept.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace q9::test {

struct TerminalRun {
  int exitCode = -1;
  std::string drawn;  // what went to the terminal
};

// Runs `args` (args[0] the program) with standard error on a pty `columns` wide (set with
// TIOCSWINSZ before it starts) and standard output to /dev/null.
inline TerminalRun RunOnTerminal(const std::vector<std::string>& args, unsigned short columns) {
  TerminalRun run;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(null);
    close(slave);
    close(master);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  char buf[4096];
  int status = 0;
  bool reaped = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      // Ended, and all it drew read: a child of its own may still hold the terminal open.
      if ((reaped = waitpid(child, &status, WNOHANG) == child)) break;
      continue;
    }
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended and closed the terminal
    run.drawn.append(buf, static_cast<size_t>(n));
  }
  close(master);
  if (reaped || waitpid(child, &status, 0) == child)
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace q9::test
