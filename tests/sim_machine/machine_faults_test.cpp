// The machine's own faults: bytes dropped, flipped or joined by noise on either direction of
// the line, the USB adapter pulled out, and the supply cut in the middle of flash work.
#include <gtest/gtest.h>

#include "serial/bootloader_link.h"
#include "sim/machine/machine.h"
#include "tests/sim_machine/echo_program.h"

namespace q9::sim {
namespace {

// A machine running the echo program, its port open at the program's line settings.
class EchoMachine {
 public:
  explicit EchoMachine(MachineOptions options = {}) : machine(options) {
    machine.SetProgramFactory([this](std::span<uint8_t>, std::span<uint8_t>) {
      auto p = std::make_unique<EchoProgram>();
      program = p.get();
      return p;
    });
    Open();
  }
  void Open() {
    port = machine.Ports().Open("sim", PortPurpose::FlashTool, nullptr);
    if (!port) return;
    port->SetLineSettings(kToolLine);
    port->SetTimeouts({50, 50, 50, 20, 500});
    port->SetRtsLine(false);
    port->SetDtrLine(true);
  }
  std::vector<uint8_t> Exchange(std::vector<uint8_t> out) {
    port->Write(out.data(), out.size());
    std::vector<uint8_t> in(16);
    in.resize(port->Read(in.data(), in.size()));
    return in;
  }
  Machine machine;
  EchoProgram* program = nullptr;
  std::unique_ptr<SerialPort> port;
};

LineFault Fault(const char* text) {
  LineFault fault;
  std::string error;
  EXPECT_TRUE(ParseLineFault(text, fault, &error)) << error;
  return fault;
}

// Byte 1 of each stream: 20 from the host, 21 from the machine.
TEST(MachineFaults, EachLineFaultChangesItsByteOfItsStream) {
  struct Case {
    const char* fault;
    std::vector<uint8_t> received;
  };
  const Case cases[] = {
      {"drop@1", {0x11, 0x31}},
      {"flip@1", {0x11, 0x22, 0x31}},                          // 21 arrives, echoed as 22
      {"garbage@1", {0x11, 0x01, 0xF1, 0x10, 0x21, 0x31}},     // the noise is echoed too
      {"rx-drop@1", {0x11, 0x31}},
      {"rx-flip@1", {0x11, 0x20, 0x31}},
      {"rx-garbage@1", {0x11, 0x00, 0xF0, 0x0F, 0x21, 0x31}},
      {"drop@3", {0x11, 0x21, 0x31}},  // past the end of this exchange: nothing happens
  };
  for (const Case& c : cases) {
    MachineOptions options;
    options.lineFaults = {Fault(c.fault)};
    EchoMachine m(options);
    EXPECT_EQ(m.Exchange({0x10, 0x20, 0x30}), c.received) << c.fault;
  }
}

TEST(MachineFaults, LineFaultTextsAreCheckedWhole) {
  EXPECT_EQ(Fault("rx-garbage@12345"), (LineFault{true, LineFaultKind::Garbage, 12345}));
  for (const char* bad : {"", "drop", "drop@", "drop@-1", "drop@1x", "tx-drop@1", "flip@ 1", "rx-@4"})
    EXPECT_FALSE(LineFaultProblem(bad).empty()) << bad;
  for (const char* bad : {"", "-1", "nan", "inf", "1e9", "2s"}) EXPECT_FALSE(SimSecondsProblem(bad).empty()) << bad;
  EXPECT_TRUE(PowerCutProblem("2.5:0.5").empty());
  EXPECT_FALSE(PowerCutProblem("2.5:").empty());
  EXPECT_FALSE(PowerCutProblem("2.5:x").empty());
  UniqueIdBytes id{};
  EXPECT_TRUE(ParseUniqueId("5139000123474d10CAFE0001", id, nullptr));
  EXPECT_EQ(id, (UniqueIdBytes{0x51, 0x39, 0x00, 0x01, 0x23, 0x47, 0x4D, 0x10, 0xCA, 0xFE, 0x00, 0x01}));
  for (const char* bad : {"", "5139000123474d10cafe000", "5139000123474d10cafe00011", "5139000123474d10cafe000g",
                          " 139000123474d10cafe0001"}) {
    EXPECT_FALSE(UniqueIdProblem(bad).empty()) << bad;
    EXPECT_FALSE(ParseUniqueId(bad, id, nullptr)) << bad;
    EXPECT_EQ(id[11], 0x01) << bad << ": a refused text leaves the ID as it was";
  }
}

// Pulled out at 1 s: a read in progress ends then, every later call fails at once, the port
// reports itself lost and cannot be opened again until the adapter is back.
TEST(MachineFaults, UnpluggedAdapterFailsEveryCallUntilItIsBack) {
  MachineOptions options;
  options.unplugAt = 1000 * kNsPerMs;
  EchoMachine m(options);
  ASSERT_EQ(m.Exchange({0x10}), std::vector<uint8_t>{0x11});
  m.port->SetTimeouts({0, 0, 5000, 20, 500});
  uint8_t in[4];
  EXPECT_EQ(m.port->Read(in, 4), 0u);
  EXPECT_EQ(m.machine.Now(), 1000 * kNsPerMs) << "the read ends when the adapter goes";
  EXPECT_TRUE(m.port->Lost());
  EXPECT_EQ(m.port->Write(in, 1), 0u);
  EXPECT_FALSE(m.port->SetDtrLine(false));
  EXPECT_TRUE(m.program->Running()) << "the machine runs on";
  m.port->Close();
  OpenError why = OpenError::None;
  EXPECT_EQ(m.machine.Ports().Open("sim", PortPurpose::FlashTool, &why), nullptr);
  EXPECT_EQ(why, OpenError::NotFound);
  m.machine.PlugIn();
  m.Open();
  ASSERT_TRUE(m.port);
  EXPECT_FALSE(m.port->Lost());
  EXPECT_EQ(m.Exchange({0x40}), std::vector<uint8_t>{0x41});
}

// Bytes the host wrote that had not left the adapter when it was pulled out never arrive.
TEST(MachineFaults, BytesStillInTheAdapterAreLostWithIt) {
  MachineOptions options;
  options.unplugAt = 100 * kNsPerMs + 5 * CharTime(kToolLine) / 2;  // during the third byte
  EchoMachine m(options);
  m.machine.HostSleep(100 * kNsPerMs - m.machine.Now());
  const uint8_t out[6] = {1, 2, 3, 4, 5, 6};
  m.port->Write(out, 6);
  m.machine.HostSleep(10 * kNsPerMs);
  EXPECT_EQ(m.program->received.size(), 2u);
}

// Writes 0x00 at both ends of the first two 2 KiB pages and erases them (80 ms). Returns
// when the erase starts.
SimTime EraseTwoPages(Machine& machine, BootloaderLink& link) {
  for (uint32_t address : {0x08000000u, 0x08000FFCu}) {
    link.SendCommand(0x31);
    link.ReadAck();
    link.SendAddress(address);
    link.ReadAck();
    std::vector<uint8_t> frame{0x03, 0, 0, 0, 0, 0};
    link.SendBlock(frame);
    link.ReadAck();
  }
  link.SendCommand(0x43);
  link.ReadAck();
  std::vector<uint8_t> pages{0x01, 0x00, 0x01, 0};
  link.SendBlock(pages);
  // The erase starts as its last byte arrives.
  return machine.Now() + 4 * CharTime(kBootloaderLine);
}

TEST(MachineFaults, PowerCutInTheMiddleOfAnEraseLeavesItHalfDone) {
  // First without the cut, to see when the erase begins; the machine is deterministic.
  SimTime start = 0;
  {
    Machine machine;
    auto port = OpenBootloaderPort(machine.Ports(), "sim");
    LinkState state;
    BootloaderLink link(*port, machine.VirtualClock(), state);
    ASSERT_TRUE(link.ActivateBootloader());
    start = EraseTwoPages(machine, link);
    EXPECT_TRUE(link.WaitAck());
    EXPECT_EQ(machine.Flash()[0xFFC], 0xFF);
  }
  MachineOptions options;
  options.powerCutAt = start + 60 * kNsPerMs;  // three quarters of the 4 KiB
  Machine machine(options);
  auto port = OpenBootloaderPort(machine.Ports(), "sim");
  LinkState state;
  BootloaderLink link(*port, machine.VirtualClock(), state);
  ASSERT_TRUE(link.ActivateBootloader());
  EraseTwoPages(machine, link);
  EXPECT_FALSE(link.WaitAck()) << "the erase never answers";
  EXPECT_FALSE(machine.Powered());
  EXPECT_EQ(machine.Flash()[0x000], 0xFF);
  EXPECT_EQ(machine.Flash()[0xBFF], 0xFF);
  EXPECT_EQ(machine.Flash()[0xFFC], 0x00) << "page 1 half-erased: its end keeps the old bytes";
  EXPECT_FALSE(link.ActivateBootloader()) << "off until it is switched on";
  machine.PowerOn();
  EXPECT_TRUE(link.ActivateBootloader());
  EXPECT_EQ(machine.Flash()[0xFFC], 0x00) << "the flash as the cut left it";
}

TEST(MachineFaults, PowerComesBackByItselfAfterAnOffTime) {
  MachineOptions options;
  options.powerCutAt = 500 * kNsPerMs;
  options.powerOffFor = 2000 * kNsPerMs;
  EchoMachine m(options);
  ASSERT_EQ(m.Exchange({0x10}), std::vector<uint8_t>{0x11});
  m.machine.HostSleep(1000 * kNsPerMs - m.machine.Now());
  EXPECT_FALSE(m.machine.Powered());
  EXPECT_TRUE(m.Exchange({0x10}).empty());
  m.machine.HostSleep(2000 * kNsPerMs);
  EXPECT_TRUE(m.machine.Powered());
  EXPECT_EQ(m.program->starts, 2) << "started again as the lines say: reset released, boot pin low";
  EXPECT_EQ(m.Exchange({0x20}), std::vector<uint8_t>{0x21});
}

}  // namespace
}  // namespace q9::sim
