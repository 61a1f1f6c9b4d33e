// The simulated bootloader's answers, byte for byte, and the timing of the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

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
    port = OpenBootloaderPort(machine->Ports(), "sim");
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
             {0x79, 0x01, 0x04, 0x14, 0x79}},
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
    std::vector<uint8_t> frame{0x03, value, value, value, value, 0};  // N-1 = 3: one word
    link->SendBlock(frame);
    ASSERT_TRUE(link->ReadAck());
  };
  write(0xF0);
  write(0x3C);
  EXPECT_EQ(machine->Flash()[0], 0x30);
  EXPECT_EQ(machine->Flash()[1], 0x30);
}

// Write Memory takes up to 256 bytes in whole words at a word address. Its ACK comes once
// the bytes are on the line, the half-words programmed and the adapter has turned around.
TEST_F(BootloaderModelTest, WriteMemoryTakesUpTo256BytesInWholeWords) {
  struct Case {
    const char* name;
    uint32_t address;
    size_t count;       // data bytes the count byte announces (1..256)
    size_t sent;        // data bytes actually sent
    bool accepted;
  };
  for (const Case& c : {Case{"Full256", 0x08000000, 256, 256, true},
                        Case{"OneWord", 0x08000104, 4, 4, true},
                        Case{"MoreThan256", 0x08000000, 256, 257, false},
                        Case{"NotWholeWords", 0x08000000, 45, 45, false},
                        Case{"AddressInsideAWord", 0x08000002, 4, 4, false}}) {
    MachineOptions options;
    options.latencyMs = 1;
    Start(options);
    link->SendCommand(0x31);
    ASSERT_TRUE(link->ReadAck()) << c.name;
    link->SendAddress(c.address);
    ASSERT_TRUE(link->ReadAck()) << c.name;
    std::vector<uint8_t> frame{static_cast<uint8_t>(c.count - 1)};
    for (size_t i = 0; i < c.sent; ++i) frame.push_back(static_cast<uint8_t>(i * 3 + 1));
    uint8_t sum = 0;
    for (uint8_t b : frame) sum = static_cast<uint8_t>(sum ^ b);
    frame.push_back(sum);
    const SimTime before = machine->Now();
    port->Write(frame.data(), frame.size());
    EXPECT_EQ(link->ReadAck(), c.accepted) << c.name;
    const auto flash = machine->Flash();
    const size_t offset = c.address - kFlashBase;
    if (c.accepted) {
      for (size_t i = 0; i < c.count; ++i)
        ASSERT_EQ(flash[offset + i], static_cast<uint8_t>(i * 3 + 1)) << c.name << " " << i;
      const SimTime expected = static_cast<SimTime>(frame.size() + 1) *
                                   CharTime({256000, 8, Parity::Even, 1}) +
                               c.count / 2 * kHalfWordProgramNs + kNsPerMs;
      EXPECT_EQ(machine->Now() - before, expected) << c.name;
    } else {
      EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 512,
                              [](uint8_t b) { return b == 0xFF; }))
          << c.name;
    }
  }
}

// The bootloader keeps its own variables and stack in the first 512 bytes of RAM: Write
// Memory and Go refuse an address there (a program loaded over them would crash it) and take
// the RAM right above.
TEST_F(BootloaderModelTest, ItsOwnRamIsRefusedToWriteAndGo) {
  struct Case {
    uint32_t address;
    bool taken;
  };
  for (const Case& c : {Case{0x20000000, false}, Case{0x200001FC, false}, Case{0x20000200, true}}) {
    for (uint8_t command : {uint8_t{0x31}, uint8_t{0x21}}) {
      Start();
      link->SendCommand(command);
      ASSERT_TRUE(link->ReadAck());
      link->SendAddress(c.address);
      EXPECT_EQ(link->ReadAck(), c.taken) << std::hex << c.address << " command " << int{command};
      if (command == 0x21) {
        EXPECT_EQ(machine->GoAddress().has_value(), c.taken) << std::hex << c.address;
      }
    }
  }
}

TEST_F(BootloaderModelTest, ReadProtectedFlashRefusesReads) {
  MachineOptions options;
  options.readProtected = true;
  Start(options);
  EXPECT_EQ(Command(0x11), std::vector<uint8_t>{0x1F});
  EXPECT_EQ(Command(0x31), std::vector<uint8_t>{0x1F});
}

// Read Memory of `n` bytes at `address`: the data, or nothing when the address is refused.
std::vector<uint8_t> ReadMemory(BootloaderLink& link, uint32_t address, unsigned n) {
  link.SendCommand(0x11);
  if (!link.ReadAck()) return {};
  link.SendAddress(address);
  if (!link.ReadAck()) return {};
  link.SendCount(n);
  link.ReadReply(n + 1);
  if (link.ReplyLength() != n + 1 || link.ReplyBuffer()[0] != 0x79) return {};
  return {link.ReplyBuffer() + 1, link.ReplyBuffer() + 1 + n};
}

// Each part keeps its flash size (in KiB) and unique ID where its reference manual says;
// the F4 has nothing at the F1's addresses.
TEST_F(BootloaderModelTest, EachPartHasItsDeviceInformationWhereItKeepsIt) {
  struct Case {
    Personality personality;
    uint32_t flashSizeRegister;
    std::vector<uint8_t> flashKiB;
    uint32_t uniqueId;
    bool hasF1Addresses;
  };
  for (const Case& c : {Case{Personality::Stm32F1, 0x1FFFF7E0, {0x00, 0x02}, 0x1FFFF7E8, true},
                        Case{Personality::Gd32F1, 0x1FFFF7E0, {0x00, 0x04}, 0x1FFFF7E8, true},
                        Case{Personality::Stm32V3, 0x1FFF7A22, {0x00, 0x04}, 0x1FFF7A10, false}}) {
    MachineOptions options;
    options.personality = c.personality;
    Start(options);
    EXPECT_EQ(ReadMemory(*link, c.flashSizeRegister, 2), c.flashKiB);
    EXPECT_EQ(ReadMemory(*link, c.uniqueId, 12).size(), 12u);
    EXPECT_EQ(ReadMemory(*link, 0x1FFFF7CC, 2).size(), c.hasF1Addresses ? 2u : 0u);
    EXPECT_EQ(machine->Flash().size(), (c.flashKiB[1] * 256u + c.flashKiB[0]) * 1024u);
    EXPECT_EQ(machine->Ram().size(), TraitsOf(c.personality).ramSize);
  }
}

// The erase commands take the part's own page or sector numbers: exactly that unit is
// cleared, and a number past the last unit refuses the whole command.
TEST_F(BootloaderModelTest, EraseCommandsTakeThePartsPageOrSectorNumbers) {
  struct Case {
    const char* name;
    Personality personality;
    uint16_t unit;
    uint32_t first, size;  // what it covers; size 0: refused
  };
  const Case cases[] = {
      {"F1 page 1", Personality::Stm32F1, 1, 0x800, 0x800},
      {"F1 last page", Personality::Stm32F1, 255, 0x7F800, 0x800},
      {"GD32 page 1", Personality::Gd32F1, 1, 0x800, 0x800},
      {"GD32 past the last page", Personality::Gd32F1, 512, 0, 0},
      {"F4 sector 3", Personality::Stm32V3, 3, 0xC000, 0x4000},
      {"F4 sector 4", Personality::Stm32V3, 4, 0x10000, 0x10000},
      {"F4 sector 5", Personality::Stm32V3, 5, 0x20000, 0x20000},
      {"F4 past the last sector", Personality::Stm32V3, 12, 0, 0},
  };
  for (const Case& c : cases) {
    MachineOptions options;
    options.personality = c.personality;
    Start(options);
    // Words of 0x00 around the unit's edges (or at the start of flash for a refused one).
    const uint32_t first = c.size ? c.first : 0x800;
    const uint32_t size = c.size ? c.size : 0x800;
    const uint32_t end = static_cast<uint32_t>(machine->Flash().size());
    for (uint32_t offset : {first - 4, first, first + size - 4, first + size}) {
      if (offset >= end) continue;
      link->SendCommand(0x31);
      ASSERT_TRUE(link->ReadAck()) << c.name;
      link->SendAddress(kFlashBase + offset);
      ASSERT_TRUE(link->ReadAck()) << c.name;
      std::vector<uint8_t> frame{0x03, 0, 0, 0, 0, 0};
      link->SendBlock(frame);
      ASSERT_TRUE(link->ReadAck()) << c.name;
    }
    std::vector<uint8_t> params;
    if (c.personality == Personality::Stm32F1) {
      link->SendCommand(0x43);
      params = {0x00, static_cast<uint8_t>(c.unit), 0};
    } else {
      link->SendCommand(0x44);
      params = {0x00, 0x00, static_cast<uint8_t>(c.unit >> 8), static_cast<uint8_t>(c.unit), 0};
    }
    ASSERT_TRUE(link->ReadAck()) << c.name;
    link->SendBlock(params);
    EXPECT_EQ(link->WaitAck(), c.size != 0) << c.name;
    const auto flash = machine->Flash();
    EXPECT_EQ(flash[first - 4], 0x00) << c.name << ": before the unit";
    EXPECT_EQ(flash[first], c.size ? 0xFF : 0x00) << c.name << ": its first word";
    EXPECT_EQ(flash[first + size - 4], c.size ? 0xFF : 0x00) << c.name << ": its last word";
    if (first + size < end) {
      EXPECT_EQ(flash[first + size], 0x00) << c.name << ": after it";
    }
  }
}

// Under read protection the bootloader serves Get, Get Version, Get ID and Readout
// Unprotect, and refuses every other command it lists.
TEST_F(BootloaderModelTest, ReadProtectionLeavesOnlyTheFourCommandsOfAn3155) {
  MachineOptions options;
  options.readProtected = true;
  Start(options);
  for (uint8_t code : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x02}}) EXPECT_EQ(Command(code)[0], 0x79) << int(code);
  for (int code : {0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82})
    EXPECT_EQ(Command(static_cast<uint8_t>(code)), std::vector<uint8_t>{0x1F}) << code;
  EXPECT_TRUE(machine->Bootloader().ReadProtected());
  link->SendCommand(0x92);
  EXPECT_TRUE(link->ReadAck());
  EXPECT_TRUE(link->WaitAck());
  EXPECT_FALSE(machine->Bootloader().ReadProtected());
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

// After the release of reset the ROM starts up before it watches the RX pin: a sync whose
// start bit comes earlier is lost (and leaves nothing behind), one after it is answered.
TEST(RomStartup, ASyncBeforeTheStartUpIsLostOneAfterItIsAnswered) {
  struct Case {
    Personality personality;
    std::optional<SimTime> romStartup;
    SimTime syncAfterRelease;
    bool acked;
  };
  const SimTime us = kNsPerMs / 1000;
  const Case cases[] = {
      {Personality::Stm32F1, {}, 1'200 * us, false},  // AN2606: 1.227 ms
      {Personality::Stm32F1, {}, 1'227 * us, true},
      {Personality::Gd32F1, {}, 1'100 * us, false},
      {Personality::Gd32F1, {}, 1'300 * us, true},
      {Personality::Stm32V3, {}, 84 * kNsPerMs, false},  // AN2606: 84.59 ms
      {Personality::Stm32V3, {}, 85 * kNsPerMs, true},
      {Personality::Stm32F1, 50 * kNsPerMs, 49 * kNsPerMs, false},
      {Personality::Stm32F1, 50 * kNsPerMs, 50 * kNsPerMs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.personality) << " after "
                                    << c.syncAfterRelease << " ns");
    MachineOptions options;
    options.personality = c.personality;
    options.romStartup = c.romStartup;
    Machine machine(options);
    machine.HostSetLine(kBootloaderLine);
    machine.HostSetRts(true);
    machine.HostSetDtr(false);  // reset held
    machine.HostSleep(10 * kNsPerMs);
    machine.HostSetDtr(true);  // released: the ROM starts up
    machine.HostSleep(c.syncAfterRelease);
    const uint8_t sync = kSyncByte;
    machine.HostWrite(&sync, 1);
    machine.AdvanceTo(machine.Now() + 5 * kNsPerMs);
    EXPECT_EQ(machine.TakeArrived(), c.acked ? std::vector<uint8_t>{kAck} : std::vector<uint8_t>{});
    // A lost sync leaves the ROM waiting for the next: it is answered once the ROM is up.
    if (!c.acked) {
      machine.HostSleep(100 * kNsPerMs);
      machine.HostWrite(&sync, 1);
      machine.AdvanceTo(machine.Now() + 5 * kNsPerMs);
      EXPECT_EQ(machine.TakeArrived(), std::vector<uint8_t>{kAck});
    }
  }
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
