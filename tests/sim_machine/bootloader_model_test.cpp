// The simulated bootloader's answers, byte for byte, and the timing of the line.
#include <gtest/gtest.h>

#include "serial/bootloader_link.h"
#include "sim/machine/framing.h"
#include "sim/machine/machine.h"

namespace q9::sim {
namespace {

class BootloaderModelTest : public ::testing::Test {
 protected:
  void Start(MachineOptions options = {}) {
    link.reset();
    port.reset();
    machine = std::make_unique<Machine>(options);
    port = OpenBootloaderPort(machine->Ports(), "sim", machine->VirtualClock());
    link = std::make_unique<BootloaderLink>(*port, machine->VirtualClock(), state);
    ASSERT_TRUE(link->ActivateBootloader());
  }
  std::vector<uint8_t> Command(uint8_t code) {
    link->SendCommand(code);
    link->ReadReply(100);
    return {link->ReplyBuffer(), link->ReplyBuffer() + link->ReplyLength()};
  }
  std::unique_ptr<Machine> machine;
  std::unique_ptr<SerialPort> port;
  LinkState state;
  std::unique_ptr<BootloaderLink> link;
};

TEST_F(BootloaderModelTest, PersonalitiesAnswerGetAndGetId) {
  struct Case {
    Personality personality;
    std::vector<uint8_t> get;
    std::vector<uint8_t> id;
  };
  for (const Case& c :
       {Case{Personality::Stm32F1,
             {0x79, 11, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, 0x79},
             {0x79, 0x01, 0x04, 0x10, 0x79}},
        Case{Personality::Gd32F1,
             {0x79, 11, 0x10, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63, 0x73, 0x82, 0x92, 0x79},
             {0x79, 0x01, 0x04, 0x30, 0x79}},
        Case{Personality::Stm32V3,
             {0x79, 11, 0x31, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63, 0x73, 0x82, 0x92, 0x79},
             {0x79, 0x01, 0x04, 0x13, 0x79}}}) {
    MachineOptions options;
    options.personality = c.personality;
    Start(options);
    EXPECT_EQ(Command(0x00), c.get);
    EXPECT_EQ(Command(0x02), c.id);
    EXPECT_EQ(Command(0x01), (std::vector<uint8_t>{0x79, c.get[2], 0, 0, 0x79}));
  }
}

TEST_F(BootloaderModelTest, BadComplementAndUnknownCommandsAreRefused) {
  Start();
  const uint8_t badFrame[2] = {0x00, 0x00};
  port->Write(badFrame, 2);
  link->ReadReply(100);
  EXPECT_EQ(std::vector<uint8_t>(link->ReplyBuffer(), link->ReplyBuffer() + link->ReplyLength()),
            std::vector<uint8_t>{0x1F});
  EXPECT_EQ(Command(0x44), std::vector<uint8_t>{0x1F});  // not offered by the F1
  EXPECT_EQ(Command(0x02).size(), 5u);                   // and the next command still works
}

TEST_F(BootloaderModelTest, ProgrammingOnlyClearsBits) {
  Start();
  auto write = [&](uint8_t value) {
    link->SendCommand(0x31);
    ASSERT_TRUE(link->ReadAck());
    link->SendAddress(0x08000000);
    ASSERT_TRUE(link->ReadAck());
    std::vector<uint8_t> frame{0x01, value, value, 0};  // count byte N-1 = 1, two bytes
    link->SendBlock(frame);
    ASSERT_TRUE(link->ReadAck());
  };
  write(0xF0);
  write(0x3C);
  EXPECT_EQ(machine->Flash()[0], 0x30);
  EXPECT_EQ(machine->Flash()[1], 0x30);
}

TEST_F(BootloaderModelTest, ReadProtectedFlashRefusesReads) {
  MachineOptions options;
  options.readProtected = true;
  Start(options);
  EXPECT_EQ(Command(0x11), std::vector<uint8_t>{0x1F});
  EXPECT_EQ(Command(0x31), std::vector<uint8_t>{0x1F});
}

TEST_F(BootloaderModelTest, EachByteTakesItsBitTimePlusTheTurnaround) {
  MachineOptions options;
  options.latencyMs = 5;
  Start(options);
  const SimTime before = machine->Now();
  EXPECT_EQ(Command(0x02).size(), 5u);
  // Two bytes out, five back at 11 bits each and 256000 baud, the turnaround once, then
  // the read's 50 ms interval after the last byte.
  const SimTime line = 7 * CharTime({256000, 8, Parity::Even, 1});
  const SimTime elapsed = machine->Now() - before;
  EXPECT_GE(elapsed, line + 5 * kNsPerMs + 50 * kNsPerMs);
  EXPECT_LT(elapsed, line + 5 * kNsPerMs + 50 * kNsPerMs + kNsPerMs);
}

TEST(Framing, SpeedsWithinThreePercentAndSameFormatAreIntact) {
  const LineSettings host{256000, 8, Parity::Even, 1};
  EXPECT_TRUE(ReceivedIntact(host, {250000, 8, Parity::Even, 1}));
  EXPECT_FALSE(ReceivedIntact(host, {230400, 8, Parity::Even, 1}));
  EXPECT_FALSE(ReceivedIntact(host, {256000, 8, Parity::None, 1}));
  EXPECT_FALSE(ReceivedIntact(host, {460800, 8, Parity::Even, 1}));
  EXPECT_NE(Garbled(0x79), 0x79);
}

}  // namespace
}  // namespace q9::sim
