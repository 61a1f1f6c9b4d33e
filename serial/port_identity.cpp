#include "serial/port_identity.h"

#include <cctype>

namespace q9 {

std::string ComPortIdentity(const std::string& name) {
  std::string rest = name;
  if (rest.rfind("\\\\.\\", 0) == 0) rest.erase(0, 4);
  if (rest.size() < 4) return {};
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(rest[i])) != "COM"[i]) return {};
  unsigned long number = 0;
  for (size_t i = 3; i < rest.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i])) || number > 999999) return {};
    number = number * 10 + static_cast<unsigned long>(rest[i] - '0');
  }
  return number == 0 ? std::string() : "COM" + std::to_string(number);
}

std::optional<std::pair<std::string, std::string>> FindSamePort(
    const std::vector<std::string>& names, const std::vector<std::string>& identities) {
  for (size_t i = 0; i < names.size() && i < identities.size(); ++i) {
    if (identities[i].empty()) continue;
    for (size_t j = 0; j < i; ++j)
      if (identities[j] == identities[i]) return std::make_pair(names[j], names[i]);
  }
  return std::nullopt;
}

}  // namespace q9
