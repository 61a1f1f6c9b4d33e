// stm32flash, an independent AN3155 client, against q9sim over its pseudo-terminal in real
// time: write with verify, read back, compare. Keeps the bootloader model honest.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const char* kStm32flash = "/usr/bin/stm32flash";

class Q9Sim {
 public:
  Q9Sim() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(Q9SIM_PATH, Q9SIM_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256] = {};
    if (in && std::fgets(line, sizeof line, in)) pty_ = line;
    if (!pty_.empty() && pty_.back() == '\n') pty_.pop_back();
    if (in) std::fclose(in);
  }
  ~Q9Sim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Pty() const { return pty_; }

 private:
  pid_t pid_ = -1;
  std::string pty_;
};

int RunTool(const std::vector<std::string>& args) {
  std::string command = "timeout 120";
  for (const auto& a : args) command += " '" + a + "'";
  command += " > /dev/null 2>&1";
  return std::system(command.c_str());
}

TEST(Stm32flashAgainstQ9sim, WritesVerifiesAndReadsBack) {
  if (access(kStm32flash, X_OK) != 0) GTEST_SKIP() << "stm32flash is not installed";
  Q9Sim sim;
  ASSERT_FALSE(sim.Pty().empty());

  const auto dir = std::filesystem::temp_directory_path() /
                   ("q9-stm32flash-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<char> image(3000);
  std::mt19937 random(7);
  for (auto& b : image) b = static_cast<char>(random());
  std::ofstream(dir / "image.bin", std::ios::binary).write(image.data(), std::ssize(image));

  EXPECT_EQ(RunTool({kStm32flash, "-m", "8n1", "-b", "115200", "-w", (dir / "image.bin").string(),
                 "-v", sim.Pty()}),
            0);
  EXPECT_EQ(RunTool({kStm32flash, "-m", "8n1", "-b", "115200", "-r", (dir / "back.bin").string(),
                 "-S", "0x08000000:3000", sim.Pty()}),
            0);
  std::ifstream back(dir / "back.bin", std::ios::binary);
  const std::vector<char> readBack((std::istreambuf_iterator<char>(back)), {});
  EXPECT_EQ(readBack, image);
  std::filesystem::remove_all(dir);
}

}  // namespace
