// A Download into q9sim behind its pty stopped by a signal at the start of a phase, then the
// next Download into the same pty: it must end OK!, whatever the stopped one left running
// on the MCU (the flash tool talking at its fast rate, bytes held in a slow adapter).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/scratch_dir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct StopCase {
  const char* name;
  const char* progress;  // the progress line of the phase to stop in
  int signal;
  const char* latencyMs;  // the simulated adapter's turnaround
  int behindMs;           // q9sim held from the signal until the next Download has run so long
};

class Q9simAfterStop : public ::testing::TestWithParam<StopCase> {
 protected:
  Q9simAfterStop() {
    Write("fw.bin", q9::test::AsProgram(q9::test::PseudoRandomBytes(16 * 1024, 5)));
    Write("q9.rom", q9::test::PseudoRandomBytes(64 * 1024, 6));
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(scratch.Path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  }
  std::vector<std::string> Download(const std::string& port) const {
    return {Q9FLASH_PATH, "download", "--port", port, (scratch.Path() / "fw.bin").string(),
            (scratch.Path() / "q9.rom").string()};
  }

  q9::test::ScratchDir scratch{"q9sim-after-stop"};
};

TEST_P(Q9simAfterStop, TheNextDownloadIntoThePtyEndsOk) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  const StopCase& c = GetParam();
  q9::test::Q9simProcess machine(Q9SIM_PATH, {"--latency", c.latencyMs});
  ASSERT_FALSE(machine.Path().empty());

  q9::test::StartedProgram stopped(Download(machine.Path()));
  ASSERT_TRUE(stopped.WaitForErrLine(c.progress, 60'000)) << stopped.err;
  // A loaded machine: q9sim runs behind, and hands on what the MCU sent before the stop only
  // once the next Download has opened the port and purged it.
  if (c.behindMs != 0) machine.Signal(SIGSTOP);
  stopped.Signal(c.signal);
  EXPECT_NE(stopped.Wait(), 0) << stopped.out << stopped.err;

  q9::test::StartedProgram again(Download(machine.Path()));
  if (c.behindMs != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.behindMs));
    machine.Signal(SIGCONT);
  }
  EXPECT_EQ(again.Wait(), 0) << again.out << again.err;
  EXPECT_TRUE(Contains(again.out, "line 3: OK!\n")) << again.out << again.err;
}

INSTANTIATE_TEST_SUITE_P(
    PhaseAndSignal, Q9simAfterStop,
    ::testing::Values(StopCase{"FlashToolBySigintSlowAdapter", "flash tool ", SIGINT, "16", 0},
                      StopCase{"Q9EraseBySigterm", "q9 erase ", SIGTERM, "1", 0},
                      StopCase{"Q9BlocksStartBySigint", "q9 blocks ", SIGINT, "1", 0},
                      StopCase{"Q9BlocksStartBySigintSlowAdapter", "q9 blocks ", SIGINT, "16", 0},
                      StopCase{"Q9BlocksStartBySigintBehind", "q9 blocks ", SIGINT, "1", 300},
                      StopCase{"McuBySighup", "mcu write ", SIGHUP, "1", 0},
                      StopCase{"McuBySighupSlowAdapter", "mcu write ", SIGHUP, "16", 0},
                      StopCase{"McuBySighupBehind", "mcu write ", SIGHUP, "16", 300}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
