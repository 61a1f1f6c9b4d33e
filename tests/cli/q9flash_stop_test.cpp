// q9flash stopped by a signal in each phase of a Download into q9sim behind its pty: the
// port's line and the record say "Stopped" and where, the exit status tells the signal,
// the pty's settings are as they were, and the next Download ends OK!.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/scratch_dir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The pty's settings as a client opening it would find them.
struct PtySettings {
  termios tio{};
  bool operator==(const PtySettings& o) const {
    return tio.c_iflag == o.tio.c_iflag && tio.c_oflag == o.tio.c_oflag &&
           tio.c_cflag == o.tio.c_cflag && tio.c_lflag == o.tio.c_lflag &&
           std::equal(std::begin(tio.c_cc), std::end(tio.c_cc), std::begin(o.tio.c_cc));
  }
};

PtySettings SettingsOf(const std::string& path) {
  PtySettings settings;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) {
    EXPECT_EQ(tcgetattr(fd, &settings.tio), 0);
    close(fd);
  }
  return settings;
}

struct SignalCase {
  const char* name;
  const char* progress;  // the progress line of the phase to stop in
  std::vector<int> signals;
  int status;
  const char* stoppedIn;
};

class Q9flashStop : public ::testing::TestWithParam<SignalCase> {
 protected:
  Q9flashStop() {
    // An MCU image and a Q9 image long enough for every phase to last a while on the line.
    Write("fw.bin", q9::test::AsProgram(q9::test::PseudoRandomBytes(16 * 1024, 1)));
    Write("q9.rom", q9::test::PseudoRandomBytes(64 * 1024, 2));
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(scratch.Path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  }
  std::string Path(const char* name) const { return (scratch.Path() / name).string(); }
  std::vector<std::string> Download(const std::string& port) const {
    return {Q9FLASH_PATH, "download", "--port", port, Path("fw.bin"), Path("q9.rom"),
            "--log",      Path("line.jsonl")};
  }
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(Path("line.jsonl"));
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  q9::test::ScratchDir scratch{"q9flash-stop"};
};

TEST_P(Q9flashStop, EndsStoppedOnRecordWithThePortAsItWasThenTheNextDownloadEndsOk) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  const SignalCase& c = GetParam();
  // An adapter as slow to turn around as an FTDI one: each phase lasts a good while after
  // its first progress line, also on a busy machine.
  q9::test::Q9simProcess machine(Q9SIM_PATH, {"--latency", "10"});
  ASSERT_FALSE(machine.Path().empty());
  const PtySettings before = SettingsOf(machine.Path());

  q9::test::StartedProgram stopped(Download(machine.Path()));
  ASSERT_TRUE(stopped.WaitForErrLine(c.progress, 60'000)) << stopped.err;
  for (int signal : c.signals) stopped.Signal(signal);
  EXPECT_EQ(stopped.Wait(), c.status) << stopped.err;
  EXPECT_TRUE(Contains(stopped.out, "line 3: Stopped\n")) << stopped.out;
  EXPECT_FALSE(Contains(stopped.out, "line 3: OK!"));
  EXPECT_TRUE(Contains(stopped.err, std::string("hint: stopped in ") + c.stoppedIn + ": "))
      << stopped.err;
  EXPECT_TRUE(SettingsOf(machine.Path()) == before);

  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["verdict"], "stopped");
  EXPECT_EQ(records[0]["stopped-in"], c.stoppedIn);

  q9::test::StartedProgram again(Download(machine.Path()));
  EXPECT_EQ(again.Wait(), 0) << again.out << again.err;
  EXPECT_TRUE(Contains(again.out, "line 3: OK!\n")) << again.out;
  EXPECT_TRUE(SettingsOf(machine.Path()) == before);
  records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["verdict"], "OK!");
}

INSTANTIATE_TEST_SUITE_P(
    EachPhase, Q9flashStop,
    ::testing::Values(SignalCase{"FlashToolBySigint", "flash tool ", {SIGINT}, 130, "flash-tool"},
                      SignalCase{"Q9EraseBySigterm", "q9 erase ", {SIGTERM}, 143, "q9-flash"},
                      // The second one ends at once, the record still written. Once a tenth
                      // of the blocks is written ("q9 blocks 1x %").
                      SignalCase{"Q9BlocksByTwoSigints", "q9 blocks 1", {SIGINT, SIGINT}, 130,
                                 "q9-flash"},
                      SignalCase{"McuBySighup", "mcu write ", {SIGHUP}, 129, "mcu"}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
