// The simulated MCU's unique ID: one per machine, so that a record, a backup's name and a
// production station can tell the machines of one run apart.
#include <atomic>
#include <random>

#include "sim/machine/machine_options.h"

namespace q9::sim {

UniqueIdBytes FreshUniqueId() {
  static const uint32_t drawn = std::random_device{}();
  static std::atomic<uint32_t> counted{0};
  const uint32_t serial = drawn + counted.fetch_add(1);
  // Lot "Q9" 0001, wafer 0x23, then the serial; the last two bytes never both 0x00 or 0xFF.
  UniqueIdBytes id{0x51, 0x39, 0x00, 0x01, 0x23, 0x47, 0x4D, 0x10};
  for (int i = 0; i < 4; ++i) id[8 + i] = static_cast<uint8_t>(serial >> (24 - 8 * i));
  return id;
}

bool ParseUniqueId(std::string_view text, UniqueIdBytes& id, std::string* error) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  UniqueIdBytes parsed{};
  bool ok = text.size() == 2 * parsed.size();
  for (size_t i = 0; ok && i < parsed.size(); ++i) {
    const int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
    ok = high >= 0 && low >= 0;
    if (ok) parsed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  if (!ok) {
    if (error) *error = "a unique ID of 24 hex digits: " + std::string(text);
    return false;
  }
  id = parsed;
  return true;
}

std::string UniqueIdProblem(const std::string& text) {
  UniqueIdBytes unused{};
  std::string error;
  return ParseUniqueId(text, unused, &error) ? std::string() : error;
}

}  // namespace q9::sim
