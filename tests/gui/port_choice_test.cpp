// The port the window selects by itself: the one remembered when it is there, the only
// adapter when none is, "sim" for the simulator; never a built-in UART, never a stand-in
// for a remembered port that has gone.
#include "gui/port_choice.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/gui/sample_ports.h"

namespace q9::gui {
namespace {

using test::PlainPort;
using test::UsbPort;

struct Machine {
  std::vector<std::string> items;
  std::vector<PortDetails> details;
};

const Machine kLinuxOneAdapter{{"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyS1"},
                               {UsbPort("/dev/ttyUSB0"), PlainPort("/dev/ttyS0"), PlainPort("/dev/ttyS1")}};
const Machine kLinuxTwoAdapters{{"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0"},
                                {UsbPort("/dev/ttyUSB0"), UsbPort("/dev/ttyACM0"), PlainPort("/dev/ttyS0")}};
const Machine kLinuxUartsOnly{{"/dev/ttyS0", "/dev/ttyS1"}, {PlainPort("/dev/ttyS0"), PlainPort("/dev/ttyS1")}};
const Machine kWindows{{"COM3", "COM1"}, {UsbPort("COM3"), PlainPort("COM1")}};
const Machine kWithSim{{"/dev/ttyS0", "sim"}, {PlainPort("/dev/ttyS0")}};
const Machine kNone{{"no COM"}, {}};

TEST(PortChoice, RememberedThenTheOnlyAdapterNeverAUartNeverAStandIn) {
  const std::set<std::string> existing{"/dev/serial/by-id/usb-FTDI_A50285BI"};
  struct Case {
    const char* name;
    const Machine& machine;
    const char* remembered;
    bool simulator;
    const char* selected;  // the item selected; "" none
    const char* typed;     // shown in the box besides
    const char* missing;
  };
  const Case cases[] = {
      {"remembered adapter, there", kLinuxTwoAdapters, "/dev/ttyACM0", false, "/dev/ttyACM0", "", ""},
      {"remembered adapter, gone", kLinuxOneAdapter, "/dev/ttyUSB7", false, "", "", "/dev/ttyUSB7"},
      {"remembered by-id name, there", kLinuxOneAdapter, "/dev/serial/by-id/usb-FTDI_A50285BI", false, "",
       "/dev/serial/by-id/usb-FTDI_A50285BI", ""},
      {"remembered by-id name, gone", kLinuxOneAdapter, "/dev/serial/by-id/usb-FTDI_XXXX", false, "", "",
       "/dev/serial/by-id/usb-FTDI_XXXX"},
      {"remembered UART", kLinuxOneAdapter, "/dev/ttyS1", false, "", "", ""},
      {"remembered COM port without USB", kWindows, "COM1", false, "", "", ""},
      {"remembered COM port, gone", kWindows, "COM7", false, "", "", "COM7"},
      {"nothing remembered, one adapter", kLinuxOneAdapter, "", false, "/dev/ttyUSB0", "", ""},
      {"nothing remembered, one adapter on Windows", kWindows, "", false, "COM3", "", ""},
      {"nothing remembered, two adapters", kLinuxTwoAdapters, "", false, "", "", ""},
      {"nothing remembered, UARTs only", kLinuxUartsOnly, "", false, "", "", ""},
      {"the simulator", kWithSim, "", true, "sim", "", ""},
      {"sim without the simulator", kWithSim, "", false, "", "", ""},
      {"no port at all", kNone, "", false, "no COM", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PortChoice choice = ChoosePort(c.machine.items, c.machine.details, c.remembered, c.simulator,
                                         [&](const std::string& path) { return existing.count(path) != 0; });
    const std::string selected = choice.index < 0 ? "" : c.machine.items[static_cast<size_t>(choice.index)];
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(choice.typedText, c.typed);
    EXPECT_EQ(choice.missing, c.missing);
    if (choice.index >= 0) {
      EXPECT_FALSE(IsBuiltInUart(selected, c.machine.details));
    }
  }
}

TEST(PortChoice, TheStripSaysWhatToDo) {
  EXPECT_EQ(NoPortText("COM7"), "COM7 is not connected: plug the adapter in or choose a port");
  EXPECT_EQ(NoPortText(""), "Choose the machine's port, then Download (F5)");
}

}  // namespace
}  // namespace q9::gui
