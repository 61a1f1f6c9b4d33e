#pragma once
// What the system knows about a serial port beyond its name, so that one of several
// identical-looking USB adapters can be told from the others: the USB IDs, the makers'
// texts and the adapter's serial number, and where the system gives them, a stable name
// (Linux: /dev/serial/by-id) or a friendly name (Windows).
#include <string>
#include <string_view>
#include <vector>

namespace q9 {

struct PortDetails {
  std::string name;          // what --port takes: /dev/ttyUSB0, COM3
  std::string vendorId;      // four hex digits, lower case; empty when not a USB device
  std::string productId;
  std::string manufacturer;
  std::string product;
  std::string serial;        // the adapter's serial number, when it has one
  std::string byIdName;      // Linux: the name under /dev/serial/by-id
  std::string friendlyName;  // Windows: "USB Serial Port (COM3)"
  std::string driver;        // Linux: the tty's driver (ftdi_sio, cp210x, ch341)
  int latencyTimerMs = -1;   // Linux, FTDI: the adapter's latency timer; -1 when not told
};

// The details of the port named `name` among `details`; nullptr when the system gave none.
const PortDetails* FindPortDetails(const std::vector<PortDetails>& details, const std::string& name);

// One line of `ports --long`: the name, then each detail the system gave, labelled
// ("/dev/ttyUSB0  usb 0403:6001  FTDI  FT232R USB UART  serial A50285BI  by-id usb-FTDI...").
std::string DescribePortLine(const PortDetails& port);

// From a Windows hardware ID such as "USB\VID_0403&PID_6001&REV_0600" or
// "FTDIBUS\COMPORT&VID_0403&PID_6001": the IDs in lower case, empty when absent.
void ParseUsbIds(std::string_view hardwareId, std::string& vendorId, std::string& productId);

// The serial number in a Windows USB device instance ID "USB\VID_0403&PID_6001\A50285BI";
// empty when the last part is one Windows made up for a device without one (it holds '&').
std::string SerialFromInstanceId(std::string_view instanceId);

}  // namespace q9
