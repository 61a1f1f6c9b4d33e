#include "serial/tty_discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace q9 {
namespace {

// ttyS ports exist for every possible legacy UART; type 0 means there is none.
bool HasUart(const std::filesystem::path& entry) {
  std::ifstream in(entry / "type");
  int type = 0;
  return static_cast<bool>(in >> type) && type != 0;
}

// Splits "ttyUSB10" into "ttyUSB" and 10 for natural ordering.
std::pair<std::string, long> NaturalKey(const std::string& name) {
  size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  const std::string number = name.substr(digits).substr(0, 9);
  return {name.substr(0, digits), number.empty() ? -1 : std::stol(number)};
}

// The first line of a sysfs attribute, without its line break; empty when there is none.
std::string Attribute(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

// The USB device a tty belongs to: up from the tty's device (a usb-serial port or a USB
// interface) to the first folder that carries the USB IDs. Empty when there is none.
std::filesystem::path UsbDeviceOf(const std::filesystem::path& ttyEntry) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::canonical(ttyEntry / "device", ec);
  if (ec) return {};
  for (int level = 0; level < 4 && at.has_relative_path(); ++level, at = at.parent_path())
    if (std::filesystem::exists(at / "idVendor", ec)) return at;
  return {};
}

// The name under DEV/serial/by-id whose link leads to the tty `ttyName`; the first in
// name order when there are several.
std::string ByIdNameOf(const std::filesystem::path& dev, const std::string& ttyName) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dev / "serial" / "by-id", ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.filename() == ttyName) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

}  // namespace

std::string TtyPathIn(const std::filesystem::path& dev, const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::error_code ec;
  const auto plain = dev / name;
  if (name.empty() || std::filesystem::exists(plain, ec)) return plain.string();
  const auto byId = dev / "serial" / "by-id" / name;
  return std::filesystem::exists(byId, ec) ? byId.string() : plain.string();
}

PortDetails DescribeTtyPort(const TtyRoots& roots, const std::string& name) {
  PortDetails port;
  port.name = name;
  const std::filesystem::path path = TtyPathIn(roots.dev, name);
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  const std::string ttyName = (ec ? path : resolved).filename().string();
  if (ttyName.empty()) return port;
  const std::filesystem::path device = roots.sysClassTty / ttyName / "device";
  port.driver = std::filesystem::canonical(device / "driver", ec).filename().string();
  if (ec) port.driver.clear();
  if (const std::string timer = Attribute(device / "latency_timer"); !timer.empty())
    port.latencyTimerMs = std::atoi(timer.c_str());
  const auto usb = UsbDeviceOf(roots.sysClassTty / ttyName);
  if (usb.empty()) return port;
  port.vendorId = Attribute(usb / "idVendor");
  port.productId = Attribute(usb / "idProduct");
  port.manufacturer = Attribute(usb / "manufacturer");
  port.product = Attribute(usb / "product");
  port.serial = Attribute(usb / "serial");
  port.byIdName = ByIdNameOf(roots.dev, ttyName);
  return port;
}

std::vector<PortDetails> DescribeTtyPorts(const TtyRoots& roots) {
  std::vector<PortDetails> ports;
  for (const auto& path : ListTtyPorts(roots.sysClassTty)) {
    const std::string ttyName = std::filesystem::path(path).filename().string();
    PortDetails port = DescribeTtyPort(roots, (roots.dev / ttyName).string());
    port.name = path;
    ports.push_back(std::move(port));
  }
  return ports;
}

std::vector<std::string> ListTtyPorts(const std::filesystem::path& sysClassTty) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysClassTty, ec)) {
    const std::string name = entry.path().filename().string();
    if (!std::filesystem::exists(entry.path() / "device", ec)) continue;  // virtual consoles
    if (name.rfind("ttyS", 0) == 0 && !HasUart(entry.path())) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto ka = NaturalKey(a), kb = NaturalKey(b);
    return ka != kb ? ka < kb : a < b;
  });
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back("/dev/" + n);
  return paths;
}

}  // namespace q9
