// ProgramMcu's read-back of the MCU image (q9flash download --verify), against the simulated
// machine and against peers that only pretend: one that acknowledges every byte, one that
// takes a byte wrongly, one that refuses to read.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "serial/program_mcu.h"
#include "sim/machine/machine.h"
#include "tests/serial/scripted_port.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

using sim::Machine;
using sim::MachineOptions;
using sim::Personality;

std::vector<uint8_t> TestImage(size_t length) {
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 8) + 5);
  return image;
}

bool IsCommand(const uint8_t* buf, size_t n, uint8_t code) {
  return n == 2 && buf[0] == code && buf[1] == static_cast<uint8_t>(code ^ 0xFF);
}

// Count, data and checksum of a Write Memory: the count byte says how many follow.
bool IsWriteData(const uint8_t* buf, size_t n) { return n >= 3 && size_t{buf[0]} + 3 == n; }

// Sits between ProgramMcu and the machine and may change what passes either way.
class Interposer : public test::ForwardingPort {
 public:
  struct Script {
    size_t corruptWriteFrame = 0;  // 1-based Write Memory data frame to change; 0 none
    size_t corruptAt = 0;          // which of its data bytes
    bool garbleFirstReadBack = false;
    bool refuseReadAfterWrites = false;
    size_t silentAfterReads = 0;   // answers only this many Read Memory after the writes; 0 all
  };
  Interposer(std::unique_ptr<SerialPort> port, const Script& script)
      : ForwardingPort(*port), port_(std::move(port)), script_(script) {}

  size_t Write(const uint8_t* buf, size_t n) override {
    std::vector<uint8_t> bytes(buf, buf + n);
    if (IsWriteData(buf, n) && ++frames_ == script_.corruptWriteFrame) {
      bytes[1 + script_.corruptAt] ^= 0x08;
      bytes.back() ^= 0x08;  // the checksum still holds: the bootloader takes it
    }
    if (frames_ > 0 && IsCommand(buf, n, 0x11)) {
      ++reads_;
      if (script_.refuseReadAfterWrites) {
        local_.push_back(0x1F);
        return n;
      }
    }
    if (script_.silentAfterReads != 0 && reads_ > script_.silentAfterReads) return n;
    return ForwardingPort::Write(bytes.data(), n);
  }
  size_t Read(uint8_t* buf, size_t n) override {
    if (!local_.empty()) {
      buf[0] = local_.front();
      local_.pop_front();
      return 1;
    }
    const size_t got = ForwardingPort::Read(buf, n);
    if (script_.garbleFirstReadBack && reads_ > 0 && got >= 200 && !garbled_) {
      buf[17] ^= 0x40;
      garbled_ = true;
    }
    return got;
  }

 private:
  std::unique_ptr<SerialPort> port_;
  Script script_;
  size_t frames_ = 0;
  size_t reads_ = 0;
  bool garbled_ = false;
  std::deque<uint8_t> local_;
};

class InterposingOpener : public PortOpener {
 public:
  InterposingOpener(PortOpener& inner, const Interposer::Script& script)
      : inner_(inner), script_(script) {}
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                   OpenError* error) override {
    auto port = inner_.Open(name, purpose, error);
    if (!port) return nullptr;
    return std::make_unique<Interposer>(std::move(port), script_);
  }

 private:
  PortOpener& inner_;
  Interposer::Script script_;
};

class ReadBackTest : public ::testing::Test {
 protected:
  int Run(const std::vector<uint8_t>& image, const Interposer::Script& script = {},
          MachineOptions options = {}) {
    machine = std::make_unique<Machine>(options);
    InterposingOpener opener(machine->Ports(), script);
    PhaseContext ctx{ui, opener, machine->VirtualClock(), link, "sim", checks, &findings};
    return ProgramMcu(ctx, image, "Write STM32...", 2);
  }

  std::unique_ptr<Machine> machine;
  test::RecordingUi ui;
  LinkState link;
  DownloadChecks checks{.verifyMcuImage = true};
  DownloadFindings findings;
};

TEST_F(ReadBackTest, ImageThatLandedIsReadBackWholeOnEveryPersonality) {
  for (const auto personality : {Personality::Stm32F1, Personality::Gd32F1, Personality::Stm32V3}) {
    ui = {};
    findings = {};
    MachineOptions options;
    options.personality = personality;
    const auto image = TestImage(1003);  // the last piece is odd
    ASSERT_EQ(Run(image, {}, options), 0) << (ui.messages.empty() ? "" : ui.messages[0]);
    EXPECT_EQ(findings.mcuReadBack, McuReadBack::Same);
    const std::string chip = link.chipKind == 2 ? "Write GD32..." : "Write STM32...";
    EXPECT_EQ(ui.StatusHistory(2),
              (std::vector<std::string>{chip, chip + "verify...", chip + "done!"}));
    EXPECT_EQ(ui.progress, 100);
  }
}

struct DifferenceCase {
  const char* name;
  Interposer::Script script;
  std::string message;
  McuReadBack outcome;
};

class Differences : public ReadBackTest, public ::testing::WithParamInterface<DifferenceCase> {};

// Each ends with its message and result 1, before Go: the machine is not started on a
// program that is not the one given.
TEST_P(Differences, EndWithTheirMessageBeforeTheProgramIsStarted) {
  const DifferenceCase& c = GetParam();
  EXPECT_EQ(Run(TestImage(2000), c.script), 1);
  EXPECT_EQ(ui.messages, std::vector<std::string>{c.message});
  EXPECT_EQ(findings.mcuReadBack, c.outcome);
  EXPECT_NE(ui.lines[1], "Write STM32...done!");
  EXPECT_TRUE(machine->Bootloader().Active());
}

INSTANTIATE_TEST_SUITE_P(
    ReadBack, Differences,
    ::testing::Values(
        // The third 256-byte block written (the blocks go from 0x08000100 on, the vector
        // table's last) took one byte wrongly, its checksum made to fit.
        DifferenceCase{"ByteTakenWrongly", {.corruptWriteFrame = 3, .corruptAt = 0x4D},
                       "Verify failed at 0x0800034D", McuReadBack::Differs},
        DifferenceCase{"ReadingRefused", {.refuseReadAfterWrites = true},
                       "Verify failed: the MCU flash is read-protected", McuReadBack::Protected},
        // Three pieces answered (from 0x08000100 on, the vector table's block is read back
        // after it is written), then nothing: the fourth is where the image went unseen.
        DifferenceCase{"SilentPartWay", {.silentAfterReads = 3}, "Verify failed at 0x08000400",
                       McuReadBack::Differs}),
    [](const auto& c) { return std::string(c.param.name); });

// Read Memory carries no checksum: a byte garbled on the way back is read again, not taken
// for a flash that differs.
TEST_F(ReadBackTest, ByteGarbledOnTheWayBackIsReadAgain) {
  EXPECT_EQ(Run(TestImage(2000), {.garbleFirstReadBack = true}), 0);
  EXPECT_EQ(findings.mcuReadBack, McuReadBack::Same);
}

// A peer that answers ACK to every byte it gets, the way a loop-back or a confused adapter
// can: every Write Memory looks accepted.
class AckEverythingPort : public test::ScriptedPort {
 public:
  using ScriptedPort::ScriptedPort;
  size_t Write(const uint8_t* buf, size_t n) override {
    incoming.insert(incoming.end(), n, 0x79);
    return ScriptedPort::Write(buf, n);
  }
};

// Its answers are no F1 bootloader's: it is refused before anything is erased or written,
// with the read-back check or without.
TEST(ReadBackOfAPeerThatAcknowledgesEverything, IsRefusedBeforeAnythingIsWritten) {
  for (const bool verify : {false, true}) {
    test::ScriptedClock clock;
    AckEverythingPort peer(clock);
    test::ForwardingOpener opener(peer);
    test::RecordingUi ui;
    LinkState link;
    DownloadFindings findings;
    PhaseContext ctx{ui, opener, clock, link, "COM5", {.verifyMcuImage = verify}, &findings};
    EXPECT_EQ(ProgramMcu(ctx, TestImage(1024), "Write STM32...", 2), 1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("this is not the bootloader of a Q9 machine's MCU"), std::string::npos);
    EXPECT_EQ(findings.mcuReadBack, McuReadBack::NotRead);
  }
}

}  // namespace
}  // namespace q9
