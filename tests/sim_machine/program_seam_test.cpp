// The machine's seam to a program in flash, with a stand-in program that echoes each byte
// plus one at the flash tool's 460800 8N1.
#include <gtest/gtest.h>

#include "serial/bootloader_link.h"
#include "serial/program_mcu.h"
#include "sim/machine/framing.h"
#include "sim/machine/machine.h"
#include "tests/sim_machine/echo_program.h"
#include "tests/support/recording_ui.h"

namespace q9::sim {
namespace {

class ProgramSeamTest : public ::testing::Test {
 protected:
  ProgramSeamTest() {
    machine.SetProgramFactory([this](std::span<uint8_t> flash, std::span<uint8_t> /*ram*/) {
      flashSize = flash.size();
      auto p = std::make_unique<EchoProgram>();
      program = p.get();
      return p;
    });
  }
  Machine machine;
  EchoProgram* program = nullptr;
  size_t flashSize = 0;
};

TEST_F(ProgramSeamTest, ProgrammingStopsTheProgramAndGoStartsItFromTheFlash) {
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(flashSize, machine.Flash().size());
  machine.HostSetDtr(true);  // normal wiring: released with the boot line low, the program runs
  ASSERT_TRUE(program->Running());
  test::RecordingUi ui;
  LinkState link;
  PhaseContext ctx{ui, machine.Ports(), machine.VirtualClock(), link, "sim"};
  const std::vector<uint8_t> image(1000, 0x5A);
  ASSERT_EQ(ProgramMcu(ctx, image, "Falsh tools...", 1), 0);
  EXPECT_GT(program->flashChanges, 0);
  EXPECT_TRUE(program->Running());
  EXPECT_EQ(program->lastVectorBase, 0x08000000u);
  EXPECT_GE(program->stops, 2);  // held in reset for the bootloader, then for the run reset
}

TEST_F(ProgramSeamTest, TheRunningProgramAnswersAtItsOwnLineAndOnTime) {
  auto port = machine.Ports().Open("sim", PortPurpose::FlashTool, nullptr);
  ASSERT_TRUE(port);
  port->SetLineSettings(kToolLine);
  port->SetTimeouts({50, 50, 50, 20, 500});
  port->SetRtsLine(false);
  port->SetDtrLine(true);  // normal wiring: reset released with the boot line low
  ASSERT_TRUE(program->Running());

  const SimTime sent = machine.Now();
  const uint8_t out[2] = {0x10, 0x20};
  port->Write(out, 2);
  uint8_t in[2] = {};
  ASSERT_EQ(port->Read(in, 2), 2u);
  EXPECT_EQ(in[0], 0x11);
  EXPECT_EQ(in[1], 0x21);
  // The second echo leaves 100 us after the second byte has arrived, then takes its own
  // character time and the adapter's 1 ms turnaround.
  const SimTime expected = sent + 3 * CharTime(kToolLine) + kEchoDelay + kNsPerMs;
  EXPECT_EQ(machine.Now(), expected);
  // The program was not run past the moment its last answer left it.
  EXPECT_LE(program->ranUntil, machine.Now() - kNsPerMs);

  // A host at the bootloader's settings is not understood by the program.
  port->SetLineSettings(kBootloaderLine);
  port->Write(out, 1);
  EXPECT_EQ(port->Read(in, 1), 0u);

  // Holding reset stops it; nothing it had pending comes out any more.
  port->SetLineSettings(kToolLine);
  port->Write(out, 1);
  port->SetDtrLine(false);
  EXPECT_FALSE(program->Running());
  EXPECT_EQ(port->Read(in, 1), 0u);
}

// Without modem lines (q9sim on a pty) a reset comes as a time stamp that the emulation may
// be far behind of. The program is stopped where it is, not run up to the reset first, and
// the bootloader answers the host's sync from then on.
TEST_F(ProgramSeamTest, AResetFromAPtyStopsTheProgramWithoutRunningItUpToTheReset) {
  machine.HostSetLine(kToolLine);
  machine.HostSetRts(false);
  machine.HostSetDtr(true);
  ASSERT_TRUE(program->Running());
  const uint8_t pending = 0x10;
  machine.HostWrite(&pending, 1);  // an echo on its way when the reset comes

  const SimTime reset = machine.Now() + 10'000 * kNsPerMs;
  machine.ResetIntoBootloader(reset);
  EXPECT_FALSE(program->Running());
  EXPECT_LT(program->ranUntil, reset);
  EXPECT_TRUE(program->received.empty());  // the byte in flight was lost with the reset
  EXPECT_EQ(machine.Now(), reset);

  machine.HostSetLine(kBootloaderLine);
  const uint8_t sync = kSyncByte;
  machine.HostWrite(&sync, 1);
  machine.AdvanceTo(reset + 5 * kNsPerMs);
  EXPECT_EQ(machine.TakeArrived(), std::vector<uint8_t>{kAck});
}

// Go takes SP and PC from the address it is given, in flash or in RAM; the bootloader's
// writes to RAM are in the RAM the program runs with.
TEST_F(ProgramSeamTest, GoStartsAtTheAddressItIsGivenInRamToo) {
  auto port = OpenBootloaderPort(machine.Ports(), "sim");
  LinkState state;
  BootloaderLink link(*port, machine.VirtualClock(), state);
  ASSERT_TRUE(link.ActivateBootloader());
  link.SendCommand(0x31);
  ASSERT_TRUE(link.ReadAck());
  link.SendAddress(0x20000200);
  ASSERT_TRUE(link.ReadAck());
  std::vector<uint8_t> frame{0x07, 0x00, 0x20, 0x00, 0x20, 0x09, 0x02, 0x00, 0x20, 0};
  link.SendBlock(frame);
  ASSERT_TRUE(link.ReadAck());
  EXPECT_EQ(machine.Ram()[0x200 + 5], 0x02);

  for (uint32_t address : {0x20000200u, 0x08000400u}) {
    if (address != 0x20000200u) {
      link.ResetToBootloader();
      ASSERT_TRUE(link.SendSync());
    }
    link.SendCommand(0x21);
    ASSERT_TRUE(link.ReadAck());
    link.SendAddress(address);
    ASSERT_TRUE(link.ReadAck());
    EXPECT_TRUE(program->Running());
    EXPECT_EQ(program->lastVectorBase, address);
    EXPECT_EQ(machine.GoAddress(), address);
  }
}

TEST_F(ProgramSeamTest, WithoutAProgramGoOnlyRecordsTheStart) {
  Machine bare;
  test::RecordingUi ui;
  LinkState link;
  PhaseContext ctx{ui, bare.Ports(), bare.VirtualClock(), link, "sim"};
  ASSERT_EQ(ProgramMcu(ctx, std::vector<uint8_t>(64, 1), "x", 3), 0);
  EXPECT_EQ(bare.GoAddress(), 0x08000000u);
  auto port = bare.Ports().Open("sim", PortPurpose::FlashTool, nullptr);
  port->SetLineSettings(kToolLine);
  port->SetTimeouts({50, 50, 50, 20, 500});
  const uint8_t probe = 0x55;
  port->Write(&probe, 1);
  uint8_t in = 0;
  EXPECT_EQ(port->Read(&in, 1), 0u);
}

}  // namespace
}  // namespace q9::sim
