#include "serial/port_details.h"

#include <cctype>

namespace q9 {

const PortDetails* FindPortDetails(const std::vector<PortDetails>& details, const std::string& name) {
  for (const PortDetails& d : details)
    if (d.name == name) return &d;
  return nullptr;
}
namespace {

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The four hex digits after `key` ("VID_"), searched without regard to case.
std::string IdAfter(std::string_view text, std::string_view key) {
  const std::string lower = Lower(text);
  const size_t at = lower.find(Lower(key));
  if (at == std::string::npos || at + key.size() + 4 > lower.size()) return {};
  const std::string digits = lower.substr(at + key.size(), 4);
  for (char c : digits)
    if (!IsHexDigit(c)) return {};
  return digits;
}

}  // namespace

std::string DescribePortLine(const PortDetails& port) {
  std::string line = port.name;
  auto add = [&line](const std::string& text) {
    if (!text.empty()) line += "  " + text;
  };
  if (!port.vendorId.empty()) add("usb " + port.vendorId + ":" + port.productId);
  add(port.manufacturer);
  add(port.product);
  if (!port.serial.empty()) add("serial " + port.serial);
  if (!port.byIdName.empty()) add("by-id " + port.byIdName);
  if (!port.friendlyName.empty()) add("\"" + port.friendlyName + "\"");
  return line;
}

void ParseUsbIds(std::string_view hardwareId, std::string& vendorId, std::string& productId) {
  vendorId = IdAfter(hardwareId, "VID_");
  productId = IdAfter(hardwareId, "PID_");
  if (vendorId.empty() || productId.empty()) {
    vendorId.clear();
    productId.clear();
  }
}

std::string SerialFromInstanceId(std::string_view instanceId) {
  if (Lower(instanceId.substr(0, 4)) != "usb\\") return {};
  const size_t last = instanceId.rfind('\\');
  if (last == std::string_view::npos || last < 4) return {};
  const std::string_view serial = instanceId.substr(last + 1);
  if (serial.empty() || serial.find('&') != std::string_view::npos) return {};
  return std::string(serial);
}

}  // namespace q9
