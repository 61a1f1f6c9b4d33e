// What ports --long shows of each port, and the names --port takes: from a fake sysfs and
// /dev tree on Linux, and from the identifiers Windows gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "serial/port_details.h"
#include "serial/tty_discovery.h"

namespace q9 {
namespace {

namespace fs = std::filesystem;

// A fake /sys and /dev: two FTDI adapters that differ only in their serial numbers, a
// CDC-ACM device without one, and a UART on the main board.
class FakeTtyTree : public ::testing::Test {
 protected:
  FakeTtyTree() {
    root = fs::temp_directory_path() /
           ("q9-sysfs-" + std::to_string(getpid()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    roots.sysClassTty = root / "sys/class/tty";
    roots.dev = root / "dev";
    fs::create_directories(roots.sysClassTty);
    fs::create_directories(roots.dev / "serial/by-id");
    const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1";
    // usb-serial: the tty sits under the port, which sits under the USB interface.
    UsbDevice(usb / "1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    Tty("ttyUSB0", usb / "1-2/1-2:1.0/ttyUSB0", "../../../ttyUSB0");
    UsbDevice(usb / "1-4", "0403", "6001", "FTDI", "FT232R USB UART", "B1234567");
    Tty("ttyUSB1", usb / "1-4/1-4:1.0/ttyUSB1", "../../../ttyUSB1");
    // cdc_acm: the tty sits right under the interface.
    UsbDevice(usb / "1-3", "2e8a", "000a", "Raspberry Pi", "Pico", "");
    Tty("ttyACM0", usb / "1-3/1-3:1.0", "../../../1-3:1.0");
    Tty("ttyS0", root / "sys/devices/platform/serial8250", "../../../serial8250");
    std::ofstream(roots.sysClassTty / "ttyS0/type") << "4\n";
    ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    ById("usb-FTDI_FT232R_USB_UART_B1234567-if00-port0", "ttyUSB1");
  }
  ~FakeTtyTree() override { fs::remove_all(root); }

  void UsbDevice(const fs::path& dir, const char* vid, const char* pid, const char* maker,
                 const char* product, const char* serial) {
    fs::create_directories(dir);
    std::ofstream(dir / "idVendor") << vid << "\n";
    std::ofstream(dir / "idProduct") << pid << "\n";
    std::ofstream(dir / "manufacturer") << maker << "\n";
    std::ofstream(dir / "product") << product << "\n";
    if (*serial) std::ofstream(dir / "serial") << serial << "\n";
  }
  // /sys/class/tty/NAME -> the tty's folder under its parent device, whose "device" link
  // leads back to the parent; and /dev/NAME.
  void Tty(const std::string& name, const fs::path& parent, const std::string& deviceLink) {
    const fs::path ttyDir = parent / "tty" / name;
    fs::create_directories(ttyDir);
    fs::create_directory_symlink(deviceLink, ttyDir / "device");
    fs::create_directory_symlink(ttyDir, roots.sysClassTty / name);
    std::ofstream(roots.dev / name) << "";
  }
  void ById(const std::string& name, const std::string& tty) {
    fs::create_symlink("../../" + tty, roots.dev / "serial/by-id" / name);
  }

  fs::path root;
  TtyRoots roots;
};

TEST_F(FakeTtyTree, EachPortWithWhatSysfsKnowsOfIt) {
  const auto ports = DescribeTtyPorts(roots);
  ASSERT_EQ(ports.size(), 4u);
  std::vector<std::string> lines;
  for (const auto& port : ports) lines.push_back(DescribePortLine(port));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "/dev/ttyACM0  usb 2e8a:000a  Raspberry Pi  Pico",
                       "/dev/ttyS0",
                       "/dev/ttyUSB0  usb 0403:6001  FTDI  FT232R USB UART  serial A50285BI  "
                       "by-id usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                       "/dev/ttyUSB1  usb 0403:6001  FTDI  FT232R USB UART  serial B1234567  "
                       "by-id usb-FTDI_FT232R_USB_UART_B1234567-if00-port0",
                   }));
}

// The stable name, alone or as a path, leads to its own adapter, whichever ttyUSB number
// the kernel gave it this time.
TEST_F(FakeTtyTree, ByIdNamesLeadToTheirAdapter) {
  const std::string byId = "usb-FTDI_FT232R_USB_UART_B1234567-if00-port0";
  EXPECT_EQ(TtyPathIn(roots.dev, byId), (roots.dev / "serial/by-id" / byId).string());
  EXPECT_EQ(DescribeTtyPort(roots, byId).serial, "B1234567");
  EXPECT_EQ(DescribeTtyPort(roots, (roots.dev / "serial/by-id" / byId).string()).serial, "B1234567");
  EXPECT_EQ(DescribeTtyPort(roots, "ttyUSB0").serial, "A50285BI");
  EXPECT_EQ(DescribeTtyPort(roots, (roots.dev / "ttyUSB0").string()).byIdName,
            "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

TEST_F(FakeTtyTree, NamesThatAreNoTtyOrNoUsbDeviceGiveTheNameAlone) {
  EXPECT_EQ(TtyPathIn(roots.dev, "ttyUSB0"), (roots.dev / "ttyUSB0").string());
  EXPECT_EQ(TtyPathIn(roots.dev, "ttyUSB9"), (roots.dev / "ttyUSB9").string());
  EXPECT_EQ(TtyPathIn(roots.dev, "/tmp/x/ttyUSB0"), "/tmp/x/ttyUSB0");
  for (const std::string name : {"ttyUSB9", "ttyS0", "/dev/pts/3", "sim"}) {
    const PortDetails port = DescribeTtyPort(roots, name);
    EXPECT_EQ(port.name, name);
    EXPECT_EQ(DescribePortLine(port), name);
  }
}

struct WindowsIdCase {
  const char* hardwareId;
  const char* vendorId;
  const char* productId;
};

TEST(WindowsIds, UsbIdsFromTheHardwareId) {
  for (const WindowsIdCase& c : {
           WindowsIdCase{"USB\\VID_0403&PID_6001&REV_0600", "0403", "6001"},
           WindowsIdCase{"FTDIBUS\\COMPORT&VID_0403&PID_6001", "0403", "6001"},
           WindowsIdCase{"USB\\Vid_1A86&Pid_7523&Rev_0263", "1a86", "7523"},
           WindowsIdCase{"ACPI\\PNP0501", "", ""},
           WindowsIdCase{"USB\\VID_04", "", ""},
           WindowsIdCase{"USB\\VID_04G3&PID_6001", "", ""},
       }) {
    std::string vid = "x", pid = "x";
    ParseUsbIds(c.hardwareId, vid, pid);
    EXPECT_EQ(vid, c.vendorId) << c.hardwareId;
    EXPECT_EQ(pid, c.productId) << c.hardwareId;
  }
}

TEST(WindowsIds, SerialNumberOnlyWhenTheDeviceHasOne) {
  EXPECT_EQ(SerialFromInstanceId("USB\\VID_0403&PID_6001\\A50285BI"), "A50285BI");
  // Windows makes up an ID with '&' for a device without a serial number.
  EXPECT_EQ(SerialFromInstanceId("USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2"), "");
  EXPECT_EQ(SerialFromInstanceId("FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"), "");
  EXPECT_EQ(SerialFromInstanceId("USB\\VID_0403&PID_6001"), "");
  EXPECT_EQ(SerialFromInstanceId("USB\\VID_0403&PID_6001\\"), "");
}

TEST(PortLine, FriendlyNameOfWindowsIsQuoted) {
  PortDetails port;
  port.name = "COM7";
  port.vendorId = "0403";
  port.productId = "6001";
  port.manufacturer = "FTDI";
  port.serial = "A50285BI";
  port.friendlyName = "USB Serial Port (COM7)";
  EXPECT_EQ(DescribePortLine(port),
            "COM7  usb 0403:6001  FTDI  serial A50285BI  \"USB Serial Port (COM7)\"");
}

}  // namespace
}  // namespace q9
