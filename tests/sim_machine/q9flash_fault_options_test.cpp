// q9flash download's line, unplug and power faults, run as the built program: each reaches
// the simulated machine, and a text it does not understand is a usage error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/scratch_dir.h"

namespace {

using Outcome = q9::test::CommandOutcome;

Outcome RunQ9flash(const std::string& args) {
  return q9::test::RunShell(std::string("timeout 120 ") + Q9FLASH_PATH + " " + args);
}

class Q9flashFaults : public ::testing::Test {
 protected:
  Q9flashFaults() {
    std::ofstream(scratch_.Path() / "fw.bin", std::ios::binary)
        << q9::test::AsProgram(std::string(2000, '\x5A'));
  }
  Outcome Download(const std::string& options) {
    return RunQ9flash("download --port sim " + (scratch_.Path() / "fw.bin").string() + " " +
                      options);
  }

 private:
  q9::test::ScratchDir scratch_{"q9flash-faults"};
};

TEST_F(Q9flashFaults, EachFaultReachesTheMachine) {
  struct Case {
    const char* options;
    const char* shown;
    int exitCode;
  };
  const Case cases[] = {
      {"--sim-unplug 0", "message: Can't open sim: no such port", 1},
      {"--sim-power-cut 0", "message: Please Check Machine Power On", 1},
      // Back before the bootloader is reset: the Download does not notice.
      {"--sim-power-cut 0.1:0.1", "line 3: OK!", 0},
      // The first sync's ACK arrives flipped: the next attempt succeeds.
      {"--sim-line-fault rx-flip@0", "line 3: OK!", 0},
      // A byte lost inside the second block: the bootloader waits for one more, and the
      // updater's retries of the block meet a bootloader out of step with them. (The MCU
      // image through the bootloader: the original way.)
      {"--sim-line-fault drop@300 --protocol original", "message: Write failed at 0x08000100", 1},
      // Noise in the probe puts the replies out of step: the chip check fails.
      {"--sim-line-fault garbage@7 --protocol original", "message: GD32 or STM32 no found", 1},
  };
  for (const Case& c : cases) {
    const Outcome run = Download(c.options);
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << c.options << "\n" << run.output;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.options << "\n" << run.output;
  }
}

// The Get ID answer has no checksum: one lost, damaged or added byte anywhere in it (the
// machine's bytes 16 to 20, after the sync's ACK and the Get answer) must not make the
// machine look like a foreign peer; the answer is asked for again and the Download ends OK!.
TEST_F(Q9flashFaults, ADamagedGetIdAnswerIsAskedForAgain) {
  for (const char* kind : {"rx-drop", "rx-flip", "rx-garbage"}) {
    for (int at = 16; at <= 20; ++at) {
      const std::string fault = std::string(kind) + "@" + std::to_string(at);
      const Outcome run = Download("--sim-line-fault " + fault);
      EXPECT_EQ(run.exitCode, 0) << fault << "\n" << run.output;
      EXPECT_NE(run.output.find("line 3: OK!"), std::string::npos) << fault << "\n" << run.output;
    }
  }
}

TEST_F(Q9flashFaults, TextsNotUnderstoodAndRealPortsAreUsageErrors) {
  for (const char* options : {"--sim-line-fault drop", "--sim-line-fault burn@3", "--sim-unplug -1",
                              "--sim-unplug nan", "--sim-power-cut 1:", "--sim-power-cut x",
                              "--sim-adapter ftdi"})
    EXPECT_EQ(Download(options).exitCode, 2) << options;
  const Outcome real = RunQ9flash("download --port /dev/null --sim-unplug 1 x.bin");
  EXPECT_EQ(real.exitCode, 2);
  EXPECT_NE(real.output.find("only for the simulated machine"), std::string::npos) << real.output;
}

}  // namespace
