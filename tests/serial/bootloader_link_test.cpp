// Line control, synchronisation and reads of BootloaderLink, against a scripted port and
// against the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>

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

TEST_F(ScriptedLinkTest, SilentMachineGetsAShortAndSixLongAttemptsAndPolarityEndsAsItBegan) {
  for (bool initial : {false, true}) {
    state.dtrInverted = initial;
    port.written.clear();
    EXPECT_FALSE(link.ActivateBootloader());
    EXPECT_EQ(SyncsSent(), 7u);
    EXPECT_EQ(state.dtrInverted, initial);
  }
}

// The short reset: boot-mode line up, reset held 10 ms, released, 20 ms for the ROM to start,
// then the sync. An answer to it ends the activation there.
TEST_F(ScriptedLinkTest, TheFirstSyncComesAfterAShortResetAndItsAckEndsTheActivation) {
  port.incoming = {kAck};
  EXPECT_TRUE(link.ActivateBootloader());
  EXPECT_EQ(port.lineLog, (std::vector<std::string>{"RTS+", "DTR-", "DTR+"}));
  EXPECT_EQ(SyncsSent(), 1u);
  EXPECT_EQ(link.LastSync().resets, 1u);
}

// A NACK is no answer: the long reset follows at the same polarity, then the other one.
TEST_F(ScriptedLinkTest, NackToSyncCountsAsNoAnswer) {
  port.incoming = {kNack, kNack, kAck};
  EXPECT_TRUE(link.ActivateBootloader());
  EXPECT_EQ(SyncsSent(), 3u);
  EXPECT_TRUE(state.dtrInverted);
}

// What was tried and what came back, for the message box when nothing answered.
TEST_F(ScriptedLinkTest, WhatTheSyncsMetIsKept) {
  struct Case {
    std::deque<uint8_t> answers;
    const char* said;
  };
  const Case cases[] = {
      {{},
       "no byte came back to 7 syncs after resets into the bootloader, DTR normal and "
       "inverted, over 3.1 s"},
      {{kSyncByte, kSyncByte, kSyncByte, kSyncByte, kSyncByte, kSyncByte, kSyncByte},
       "0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F came back instead of ACK (the sync byte itself: an "
       "echo) to 7 syncs after resets into the bootloader, DTR normal and inverted, over 2.8 s"},
      {{kNack, 0x3C},
       "0x1F, 0x3C came back instead of ACK to 7 syncs after resets into the bootloader, DTR "
       "normal and inverted, over 3.0 s"},
  };
  for (const auto& c : cases) {
    port.incoming = c.answers;
    EXPECT_FALSE(link.ActivateBootloader());
    EXPECT_EQ(DescribeSyncAttempts(link.LastSync()), c.said);
  }
  port.incoming = {kNack, kAck};
  EXPECT_TRUE(link.ActivateBootloader());
  EXPECT_EQ(link.LastSync().resets, 2u);
  EXPECT_EQ(link.LastSync().answers, std::vector<uint8_t>{kNack});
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

// Replies of a length the protocol fixes end with their last byte; what follows stays for
// the next read, and a first byte other than ACK ends the reply at once.
TEST_F(ScriptedLinkTest, FixedAndCountedRepliesAreReadByTheirLength) {
  struct Case {
    const char* name;
    std::deque<uint8_t> incoming;
    size_t fixedLength;  // 0: a counted reply (Get, Get ID)
    size_t expected;
  };
  for (const Case& c : {
           Case{"GetIdReply", {kAck, 0x01, 0x04, 0x10, kAck, 0x55}, 0, 5},
           Case{"GetReplyOfTwelve", {kAck, 0x0B, 0x22, 0, 1, 2, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73,
                                     0x82, 0x92, kAck, 0x55}, 0, 15},
           Case{"ReadMemoryData", {kAck, 0x12, 0x34, 0x55}, 3, 3},
           Case{"CommandAnswer", {kAck, 0x55}, 1, 1},
           Case{"NackEndsACountedReply", {kNack, 0x55}, 0, 1},
           Case{"NackEndsAFixedReply", {kNack, 0x55}, 13, 1},
       }) {
    port.incoming = c.incoming;
    const size_t got = c.fixedLength ? link.ReadFixedReply(c.fixedLength) : link.ReadCountedReply();
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(link.ReplyLength(), c.expected) << c.name;
    EXPECT_EQ(link.ReplyBuffer()[0], c.incoming.front()) << c.name;
    EXPECT_EQ(link.ReadByte(), 0x55) << c.name;  // the next byte was left alone
  }
}

TEST_F(ScriptedLinkTest, CutOrMissingRepliesCountWhatCame) {
  port.incoming = {kAck, 0x01, 0x04, 0x10, kAck};
  link.ReadCountedReply();
  // Cut after the count: the bytes that came, no more.
  port.incoming = {kAck, 0x05, 0x01};
  EXPECT_EQ(link.ReadCountedReply(), 3u);
  // Nothing at all: the count is 0 and the buffer keeps the earlier reply.
  EXPECT_EQ(link.ReadCountedReply(), 0u);
  EXPECT_EQ(link.ReadFixedReply(3), 0u);
  EXPECT_EQ(link.ReplyBuffer()[1], 0x05);
  EXPECT_FALSE(link.ReplyContains(kAck));
}

TEST_F(ScriptedLinkTest, WaitAckSkipsOtherBytesAndGivesUpAfterItsLimit) {
  port.incoming = {kNack, 0xA5, 0x00, kAck};
  EXPECT_TRUE(link.WaitAck());
  const uint32_t start = clock.now;
  EXPECT_FALSE(link.WaitAck());
  EXPECT_GT(clock.now - start, kWaitAckLimitMs);
  EXPECT_LE(clock.now - start, kWaitAckLimitMs + 100);
}

TEST(OpenBootloaderPort, ConfiguresWithoutPulses) {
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

  auto port = OpenBootloaderPort(opener, "COM12");
  ASSERT_TRUE(port);
  EXPECT_EQ(opener.purpose, PortPurpose::Bootloader);
  EXPECT_EQ(opener.last->line, kBootloaderLine);
  EXPECT_TRUE(opener.last->lineLog.empty()) << "the reset comes with the activation";
  EXPECT_EQ(clock.now, 0u);

  OpenError error = OpenError::None;
  EXPECT_FALSE(OpenBootloaderPort(opener, "busy", &error));
  EXPECT_EQ(error, OpenError::Busy);
}

// Against the simulated machine: the wiring decides which polarity synchronises.
TEST(SimulatedActivation, InvertedWiringIsFoundAndKept) {
  sim::MachineOptions options;
  options.dtrWiring = sim::DtrWiring::Inverted;
  sim::Machine machine(options);
  LinkState state;
  auto port = OpenBootloaderPort(machine.Ports(), "sim");
  ASSERT_TRUE(port);
  BootloaderLink link(*port, machine.VirtualClock(), state);
  ASSERT_TRUE(link.ActivateBootloader());
  EXPECT_TRUE(state.dtrInverted);
  // A second activation syncs after the short reset, with the polarity kept.
  ASSERT_TRUE(link.ActivateBootloader());
  EXPECT_TRUE(state.dtrInverted);
  EXPECT_EQ(link.LastSync().resets, 1u);
}

// The short reset waits 20 ms after the release: a ROM up by then answers its sync; one that
// starts slowly (the F407's 84.59 ms) misses it and is reached by the long reset, at the
// polarity it had.
TEST(SimulatedActivation, AShortResetReachesAQuickRomAndTheLongOneASlowOne) {
  struct Case {
    sim::Personality personality;
    std::optional<sim::SimTime> romStartup;
    unsigned resets;
  };
  const Case cases[] = {
      {sim::Personality::Stm32F1, {}, 1},
      {sim::Personality::Gd32F1, {}, 1},
      {sim::Personality::Stm32F1, 19 * sim::kNsPerMs, 1},
      {sim::Personality::Stm32F1, 21 * sim::kNsPerMs, 2},
      {sim::Personality::Stm32V3, {}, 2},
  };
  for (const Case& c : cases) {
    sim::MachineOptions options;
    options.personality = c.personality;
    options.romStartup = c.romStartup;
    sim::Machine machine(options);
    LinkState state;
    auto port = OpenBootloaderPort(machine.Ports(), "sim");
    ASSERT_TRUE(port);
    BootloaderLink link(*port, machine.VirtualClock(), state);
    EXPECT_TRUE(link.ActivateBootloader());
    EXPECT_EQ(link.LastSync().resets, c.resets);
    EXPECT_FALSE(state.dtrInverted);
    EXPECT_EQ(link.LastSync().answers, std::vector<uint8_t>{}) << "a missed sync is silence";
  }
}

TEST(SimulatedActivation, ParityOrSpeedTheBootloaderCannotLockOntoIsNotAnswered) {
  for (LineSettings line : {LineSettings{256000, 8, Parity::None, 1},
                            LineSettings{2'000'000, 8, Parity::Even, 1}}) {
    sim::Machine machine;
    LinkState state;
    auto port = OpenBootloaderPort(machine.Ports(), "sim");
    ASSERT_TRUE(port);
    port->SetLineSettings(line);
    BootloaderLink link(*port, machine.VirtualClock(), state);
    EXPECT_FALSE(link.ActivateBootloader());
  }
}

}  // namespace
}  // namespace q9
