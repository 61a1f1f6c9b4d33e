// The USB adapters the simulated line can stand for: what each makes of a requested rate.
#include <gtest/gtest.h>

#include "sim/machine/machine.h"
#include "sim/machine/usb_adapter.h"

namespace q9::sim {
namespace {

LineSettings Line(uint32_t baud) { return LineSettings{baud, 8, Parity::None, 1}; }

TEST(UsbAdapter, EachMakesItsOwnRatesOrRefuses) {
  struct Case {
    UsbAdapter adapter;
    uint32_t requested;
    uint32_t made;  // 0: the driver refuses
    uint8_t stopBits;
  };
  const Case cases[] = {
      {UsbAdapter::Ideal, 2'500'000, 2'500'000, 1},
      {UsbAdapter::Ft232r, 3'000'000, 3'000'000, 1},  // divisor 1
      {UsbAdapter::Ft232r, 2'000'000, 2'000'000, 1},  // divisor 1.5
      {UsbAdapter::Ft232r, 2'400'000, 2'000'000, 1},  // nothing between 2 M and 3 M
      {UsbAdapter::Ft232r, 921'600, 923'077, 1},      // 3.25
      {UsbAdapter::Ft232r, 4'000'000, 0, 1},
      {UsbAdapter::Ft232h, 3'000'000, 3'000'000, 1},
      {UsbAdapter::Ft232h, 8'000'000, 8'000'000, 1},
      {UsbAdapter::Cp2102, 921'600, 921'600, 1},
      {UsbAdapter::Cp2102, 700'000, 921'600, 1},      // the table's range
      {UsbAdapter::Cp2102, 460'800, 460'800, 1},
      {UsbAdapter::Cp2102, 256'000, 256'000, 1},
      {UsbAdapter::Cp2102, 2'000'000, 0, 1},
      {UsbAdapter::Cp2104, 2'000'000, 2'000'000, 1},
      {UsbAdapter::Cp2104, 921'600, 923'077, 1},
      {UsbAdapter::Cp2104, 3'000'000, 0, 1},
      {UsbAdapter::Ch340, 2'000'000, 2'000'000, 4},   // long stop bits above 500 k
      {UsbAdapter::Ch340, 3'000'000, 3'000'000, 6},
      {UsbAdapter::Ch340, 460'800, 461'538, 1},
      {UsbAdapter::Pl2303, 3'000'000, 3'000'000, 1},
      {UsbAdapter::Pl2303, 2'000'000, 2'000'000, 1},  // 384 MHz / 192
      {UsbAdapter::Pl2303, 8'000'000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(UsbAdapterName(c.adapter)) + " at " + std::to_string(c.requested));
    const auto line = AdapterLine(c.adapter, Line(c.requested));
    if (c.made == 0) {
      EXPECT_FALSE(line);
      continue;
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(line->baud, c.made);
    EXPECT_EQ(line->stopBits, c.stopBits);
  }
}

TEST(UsbAdapter, NamesAreParsedAndAUnknownOneIsRefused) {
  UsbAdapter adapter = UsbAdapter::Ideal;
  EXPECT_TRUE(ParseUsbAdapter("ch340", adapter, nullptr));
  EXPECT_EQ(adapter, UsbAdapter::Ch340);
  std::string error;
  EXPECT_FALSE(ParseUsbAdapter("ftdi", adapter, &error));
  EXPECT_EQ(adapter, UsbAdapter::Ch340);
  EXPECT_NE(error.find("'ftdi'"), std::string::npos);
}

// The host's port refuses a rate its adapter cannot make, and keeps the line it had.
TEST(UsbAdapter, RefusedRateLeavesTheHostsLineAsItWas) {
  MachineOptions options;
  options.adapter = UsbAdapter::Cp2102;
  Machine machine(options);
  OpenError why;
  auto port = machine.Ports().Open("sim", PortPurpose::FlashTool, &why);
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->SetLineSettings(Line(460800)));
  EXPECT_FALSE(port->SetLineSettings(Line(2'000'000)));
  EXPECT_EQ(machine.HostLine().baud, 460'800u);
  EXPECT_TRUE(port->SetLineSettings(Line(1'000'000)));
  EXPECT_EQ(machine.HostLine().baud, 921'600u);
}

}  // namespace
}  // namespace q9::sim
