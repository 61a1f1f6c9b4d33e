// The machine check against the simulated machine and against lines that answer wrongly:
// what it finds, its verdict and the next step, and that it sends nothing that writes,
// erases or starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "serial/machine_check.h"
#include "sim/machine/machine.h"
#include "tests/serial/scripted_port.h"
#include "tests/support/forwarding_port.h"

namespace q9 {
namespace {

using sim::Machine;
using sim::MachineOptions;

// CheckMachine is run first against simulated machines, then against ports that answer wrongly or
// do not open. In the simulated runs a case changes the options before the machine is built, a tap
// on the line collects what the host sends, and the report is compared with the case field by
// field. The scripted runs look at the sync attempts and the advice given. The runs that open a
// port also check that it is closed afterwards.
struct MachineCase {
  const char* name;
  std::function<void(MachineOptions&)> arrange;
  bool answered;
  bool dtrInverted;
  bool readProtected;
  // Empty where no size is expected: the read-protected machine and the dead one.
  std::optional<uint32_t> flashKiB;
  const char* verdict;
};

class CheckOnMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(CheckOnMachine, FindsWhatTheMachineIs) {
  const MachineCase& c = GetParam();
  MachineOptions options;
  c.arrange(options);
  Machine machine(options);
  // Every command byte the bootloader gets: none may write, erase or start.
  std::vector<uint8_t> sent;
  // Installed before CheckMachine runs so that the first byte is caught too. Bytes toward the host
  // are left out, as only what the host sends can change the machine.
  machine.SetLineTap([&](bool toHost, uint64_t, uint8_t value, sim::SimTime) {
    if (!toHost) sent.push_back(value);
  });
  const MachineCheck check =
      CheckMachine("sim", {machine.Ports(), machine.VirtualClock(), nullptr, {}});
  EXPECT_TRUE(check.opened);
  EXPECT_EQ(check.answered, c.answered);
  // Ok goes with answered alone: a read-protected machine has no flash size to show and is still
  // OK.
  EXPECT_EQ(check.Ok(), c.answered);
  EXPECT_EQ(check.dtrInverted, c.dtrInverted);
  EXPECT_EQ(check.readProtected, c.readProtected);
  EXPECT_EQ(check.flashKiB, c.flashKiB);
  EXPECT_EQ(check.Verdict(), c.verdict);
  EXPECT_EQ(check.NextStep().empty(), c.answered);
  // Go, Write Memory, both erases, write and readout protection, and their undoing.
  constexpr uint8_t kChanging[] = {0x21, 0x31, 0x43, 0x44, 0x63, 0x73, 0x82, 0x92};
  // A command goes out as its code and then the complement, 0x43 then 0xBC, so only that pair
  // counts; a lone 0x43 may be part of an address. The bound i + 1 < size also holds for an empty
  // record, where size - 1 would wrap.
  for (uint8_t command : kChanging)
    for (size_t i = 0; i + 1 < sent.size(); ++i)
      EXPECT_FALSE(sent[i] == command && sent[i + 1] == static_cast<uint8_t>(command ^ 0xFF))
          << "command 0x" << std::hex << int{command} << " sent";
  EXPECT_FALSE(machine.GoAddress());
  EXPECT_FALSE(machine.PortOpen());
}

// The Stm32F1 case leaves the options at their defaults, yet its verdict is GD32: that goes with
// bootloader version 0x22, as in the ReadProtected case.
INSTANTIATE_TEST_SUITE_P(
    Machines, CheckOnMachine,
    ::testing::Values(
        MachineCase{"Stm32F1", [](MachineOptions&) {}, true, false, false, 512,
                    "OK! GD32, bootloader 0x22, 512 KiB flash"},
        MachineCase{"Gd32WithInvertedReset",
                    [](MachineOptions& o) {
                      o.personality = sim::Personality::Gd32F1;
                      o.dtrWiring = sim::DtrWiring::Inverted;
                    },
                    true, true, false, 1024, "OK! GD32, bootloader 0x10, 1024 KiB flash"},
        MachineCase{"Stm32F4", [](MachineOptions& o) { o.personality = sim::Personality::Stm32V3; },
                    true, false, false, 1024, "OK! STM32, bootloader 0x31, 1024 KiB flash"},
        MachineCase{"ReadProtected", [](MachineOptions& o) { o.readProtected = true; }, true, false,
                    true, std::nullopt, "OK! GD32, bootloader 0x22, read-protected"},
        MachineCase{"Dead", [](MachineOptions& o) { o.dead = true; }, false, false, false,
                    std::nullopt, "ERROR! no answer: nothing came back"}),
    [](const auto& c) { return std::string(c.param.name); });

// Lines that answer the sync wrongly: each is told by what came back, with its own verdict
// and next step, after every one of the six tries.
class WrongAnswerPort : public test::ScriptedPort {
 public:
  WrongAnswerPort(test::ScriptedClock& clock, std::vector<uint8_t> answer)
      : ScriptedPort(clock), answer_(std::move(answer)) {}
  size_t Write(const uint8_t* buf, size_t n) override {
    // Both ends of the range test answer_.empty() alike, since they must point into the same
    // buffer. A fixed answer is queued whole for each write, whatever n is; an echo gives back n
    // bytes.
    incoming.insert(incoming.end(), answer_.empty() ? buf : answer_.data(),
                    answer_.empty() ? buf + n : answer_.data() + answer_.size());
    return ScriptedPort::Write(buf, n);
  }

 private:
  std::vector<uint8_t> answer_;  // empty: what was written comes back
};

TEST(CheckOnLine, EchoNoiseAndNackEachGetTheirVerdictAndNextStep) {
  struct Case {
    std::vector<uint8_t> answer;
    SyncAnswer seen;
    const char* verdict;
    const char* next;  // a part of the next step
  };
  for (const Case& c :
       {Case{{}, SyncAnswer::Echo, "ERROR! no answer: what is sent comes straight back",
             "TX and RX are bridged"},
        Case{{0x00, 0xF0, 0x0F}, SyncAnswer::Garbage,
             "ERROR! no answer: bytes that are no bootloader's came back", "a wrong speed"},
        Case{{0x1F}, SyncAnswer::Nack, "ERROR! a bootloader answers NACK: it was not reset",
             "DTR is wired to its reset"}}) {
    SCOPED_TRACE(c.verdict);
    test::ScriptedClock clock;
    WrongAnswerPort port(clock, c.answer);
    test::ForwardingOpener opener(port);
    const MachineCheck check = CheckMachine("COM3", {opener, clock, nullptr, {}});
    // Stops the test when the count is off: over an empty list the loop below would pass without
    // checking a single answer.
    ASSERT_EQ(check.attempts.size(), static_cast<size_t>(kCheckSyncs));
    for (const SyncAttempt& attempt : check.attempts) EXPECT_EQ(attempt.answer, c.seen);
    EXPECT_EQ(check.Verdict(), c.verdict);
    EXPECT_NE(check.NextStep().find(c.next), std::string::npos) << check.NextStep();
    EXPECT_TRUE(port.closed);
  }
}

TEST(CheckOnLine, APortThatDoesNotOpenSaysWhyAndWhatToDo) {
  test::ScriptedClock clock;
  class Refusing : public PortOpener {
   public:
    // Sets the reason without testing error for null, so the caller has to pass a pointer.
    std::unique_ptr<SerialPort> Open(const std::string&, PortPurpose, OpenError* error) override {
      *error = OpenError::PermissionDenied;
      return nullptr;
    }
  } opener;
  const MachineCheck check = CheckMachine("/dev/ttyUSB0", {opener, clock, nullptr, {}});
  EXPECT_EQ(check.Verdict(), "ERROR! cannot open: permission denied");
  EXPECT_NE(check.NextStep().find("dialout"), std::string::npos);
  // With no port there is nothing to sync on, so not one attempt may be recorded.
  EXPECT_TRUE(check.attempts.empty());
}

}  // namespace
}  // namespace q9
