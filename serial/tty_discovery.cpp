#include "serial/tty_discovery.h"

#include <algorithm>
#include <cctype>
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

}  // namespace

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
