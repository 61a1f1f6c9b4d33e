// Line control, synchronisation and reads of BootloaderLink, against a scripted port and
// against the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "serial/bootloader_link.h"
#include "sim/machine/machine.h"
#include "tests/serial/scripted_port.h"

namespace q9 {
namespace {

class ScriptedLinkTest : public ::testing::Test {
 protected:
  ScriptedLinkTest() { port.SetTimeouts(kBootloaderTimeouts); }
  size_t SyncsSent() const { return static_cast<size_t>(std::count(port.written.begin(), port.written.end(), kSyncByte)); }
  test::ScriptedClock clock;
  test::ScriptedPort port{clock};
  LinkState state;
  BootloaderLink link{port, clock, state};
};

TEST_F(ScriptedLinkTest, SilentMachineGetsSixAttemptsAndPolarityEndsAsItBegan) {
  for (bool initial : {false, true}) {
    state.dtrInverted = initial;
    port.written.clear();
    EXPECT_FALSE(link.ActivateBootloader());
    EXPECT_EQ(SyncsSent(), 6u);
    EXPECT_EQ(state.dtrInverted, initial);
  }
}

TEST_F(ScriptedLinkTest, NackToSyncCountsAsNoAnswer) {
  port.incoming = {kNack, kAck};
  EXPECT_TRUE(link.ActivateBootloader());
  EXPECT_EQ(SyncsSent(), 2u);
  EXPECT_TRUE(state.dtrInverted);
}

TEST_F(ScriptedLinkTest, DtrFollowsThePolarity) {
  state.dtrInverted = false;
  link.SetDtr(true);
  link.SetDtr(false);
  state.dtrInverted = true;
  link.SetDtr(true);
  link.SetDtr(false);
  EXPECT_EQ(port.lineLog, (std::vector<std::string>{"DTR+", "DTR-", "DTR-", "DTR+"}));
}

TEST_F(ScriptedLinkTest, ReadByteWithNothingArrivingIsZeroAfterOneReadTimeout) {
  EXPECT_EQ(link.ReadByte(), 0);
  EXPECT_EQ(clock.now, 100u);
}

TEST_F(ScriptedLinkTest, EmptyReadKeepsTheBufferButContainsNothing) {
  port.incoming = {kAck, 0x01, 0x04, 0x10, kAck};
  link.ReadReply(100);
  EXPECT_TRUE(link.ReplyContains(0x04));
  link.ReadReply(100);
  EXPECT_EQ(link.ReplyLength(), 0u);
  EXPECT_EQ(link.ReplyBuffer()[2], 0x04);
  EXPECT_FALSE(link.ReplyContains(0x04));
}

TEST_F(ScriptedLinkTest, ReadReplyLargerThanTheBufferStaysInside) {
  port.incoming.assign(70000, 0x11);
  EXPECT_EQ(link.ReadReply(1u << 20), BootloaderLink::kReplyCapacity);
}

TEST_F(ScriptedLinkTest, WaitAckSkipsOtherBytesAndGivesUpAfterItsLimit) {
  port.incoming = {kNack, 0xA5, 0x00, kAck};
  EXPECT_TRUE(link.WaitAck());
  const uint32_t start = clock.now;
  EXPECT_FALSE(link.WaitAck());
  EXPECT_GT(clock.now - start, kWaitAckLimitMs);
  EXPECT_LE(clock.now - start, kWaitAckLimitMs + 100);
}

TEST(OpenBootloaderPort, ConfiguresPulsesAndPurges) {
  test::ScriptedClock clock;
  struct Opener : PortOpener {
    test::ScriptedClock& clock;
    test::ScriptedPort* last = nullptr;
    std::string name;
    PortPurpose purpose = PortPurpose::FlashTool;
    explicit Opener(test::ScriptedClock& c) : clock(c) {}
    std::unique_ptr<SerialPort> Open(const std::string& n, PortPurpose p, OpenError* e) override {
      name = n;
      purpose = p;
      if (n == "busy") {
        if (e) *e = OpenError::Busy;
        return nullptr;
      }
      auto port = std::make_unique<test::ScriptedPort>(clock);
      last = port.get();
      return port;
    }
  } opener(clock);

  auto port = OpenBootloaderPort(opener, "COM12", clock);
  ASSERT_TRUE(port);
  EXPECT_EQ(opener.purpose, PortPurpose::Bootloader);
  EXPECT_EQ(opener.last->line, kBootloaderLine);
  EXPECT_EQ(opener.last->lineLog, (std::vector<std::string>{"RTS-", "DTR+", "DTR-"}));
  EXPECT_EQ(clock.now, 500u);

  OpenError error = OpenError::None;
  EXPECT_FALSE(OpenBootloaderPort(opener, "busy", clock, &error));
  EXPECT_EQ(error, OpenError::Busy);
}

// Against the simulated machine: the wiring decides which polarity synchronises.
TEST(SimulatedActivation, InvertedWiringIsFoundAndKept) {
  sim::MachineOptions options;
  options.dtrWiring = sim::DtrWiring::Inverted;
  sim::Machine machine(options);
  LinkState state;
  auto port = OpenBootloaderPort(machine.Ports(), "sim", machine.VirtualClock());
  ASSERT_TRUE(port);
  BootloaderLink link(*port, machine.VirtualClock(), state);
  ASSERT_TRUE(link.ActivateBootloader());
  EXPECT_TRUE(state.dtrInverted);
  // A second activation syncs on its first attempt with the polarity kept.
  const auto before = machine.Now();
  ASSERT_TRUE(link.ActivateBootloader());
  EXPECT_TRUE(state.dtrInverted);
  EXPECT_LT(machine.Now() - before, 500 * sim::kNsPerMs);
}

TEST(SimulatedActivation, ParityOrSpeedTheBootloaderCannotLockOntoIsNotAnswered) {
  for (LineSettings line : {LineSettings{256000, 8, Parity::None, 1},
                            LineSettings{2'000'000, 8, Parity::Even, 1}}) {
    sim::Machine machine;
    LinkState state;
    auto port = OpenBootloaderPort(machine.Ports(), "sim", machine.VirtualClock());
    ASSERT_TRUE(port);
    port->SetLineSettings(line);
    BootloaderLink link(*port, machine.VirtualClock(), state);
    EXPECT_FALSE(link.ActivateBootloader());
  }
}

}  // namespace
}  // namespace q9
