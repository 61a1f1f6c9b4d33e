// What Windows knows of each serial port: the device's friendly name, maker and hardware ID
// from SetupAPI, and the serial number from the USB device's instance ID.
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstring>
#include <vector>

#include "serial/port_details.h"
#include "serial/system_port.h"

namespace q9 {
namespace {

// The device setup class "Ports (COM & LPT)".
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE,
                          {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A text property of the device; the first string of a list.
std::string TextProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD size = 0;
  SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, nullptr, 0, &size);
  if (size == 0 || size > 65536) return {};
  std::vector<BYTE> data(size + 2, 0);
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, data.data(), size,
                                         nullptr))
    return {};
  const auto* text = reinterpret_cast<const char*>(data.data());
  return std::string(text, strnlen(text, data.size()));
}

// The COM name the port's driver registered ("COM3").
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  char name[256] = {};
  DWORD size = sizeof name - 1;
  DWORD type = 0;
  const LONG result =
      RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::string(name, strnlen(name, sizeof name));
}

// The serial number of the port's own node or of the USB device above it (an FTDI port
// sits on the FTDIBUS node of its adapter).
std::string SerialOf(DEVINST node) {
  for (int level = 0; level < 3; ++level) {
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    const std::string serial = SerialFromInstanceId(id);
    if (!serial.empty()) return serial;
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    node = parent;
  }
  return {};
}

std::vector<PortDetails> PresentPorts() {
  std::vector<PortDetails> ports;
  HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    PortDetails port;
    port.name = PortNameOf(set, device);
    if (port.name.empty()) continue;
    port.friendlyName = TextProperty(set, device, SPDRP_FRIENDLYNAME);
    port.manufacturer = TextProperty(set, device, SPDRP_MFG);
    ParseUsbIds(TextProperty(set, device, SPDRP_HARDWAREID), port.vendorId, port.productId);
    if (!port.vendorId.empty()) port.serial = SerialOf(device.DevInst);
    ports.push_back(std::move(port));
  }
  SetupDiDestroyDeviceInfoList(set);
  return ports;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

PortDetails Find(const std::vector<PortDetails>& known, const std::string& name) {
  for (const auto& port : known)
    if (SameName(port.name, name)) return port;
  PortDetails port;
  port.name = name;
  return port;
}

}  // namespace

std::vector<PortDetails> DescribeSystemPorts(std::string* error) {
  const std::vector<PortDetails> known = PresentPorts();
  std::vector<PortDetails> ports;
  for (const auto& name : DiscoverPorts(error)) ports.push_back(Find(known, name));
  return ports;
}

PortDetails DescribeSystemPort(const std::string& name) { return Find(PresentPorts(), name); }

// Windows does not tell which program holds a COM port open.
std::string DescribePortHolder(const std::string& /*name*/) { return {}; }

}  // namespace q9
