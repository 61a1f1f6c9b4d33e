// q9sim's command line: what it does not understand ends it with exit status 2, as with
// q9flash, before any pseudo-terminal is made.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

int ExitStatus(const std::vector<std::string>& args) {
  std::string command = std::string("timeout 30 ") + Q9SIM_PATH;
  for (const auto& a : args) command += " '" + a + "'";
  command += " > /dev/null 2>&1";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Q9simOptions, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--latency", "nan"},
      {"--latency", "-5"},
      {"--board", "ten"},
      {"--timing", "medium"},
      {"--chip-fault", "2:melted"},
      {"--chip-fault", "2:stuck", "3:stuck"},  // one value per use: the second is stray
      {"--line-fault", "melt@3"},
      {"--line-fault", "drop@-3"},
      {"--unplug", "soon"},
      {"--power-cut", "1:"},
      {"--adapter", "ftdi"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(ExitStatus(args), 2) << shown;
  }
  EXPECT_EQ(ExitStatus({"--help"}), 0);
}

// An adapter pulled out takes the pseudo-terminal with it: q9sim hangs it up and ends.
TEST(Q9simOptions, UnplugEndsQ9sim) {
  EXPECT_EQ(ExitStatus({"--unplug", "0.2", "--line-fault", "rx-drop@0", "--power-cut", "0.1:0.05"}), 0);
}

}  // namespace
