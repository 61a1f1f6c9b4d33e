#include "cli/expected_chips.h"

#include <algorithm>

namespace q9::cli {

std::optional<uint16_t> ParseExpectedChips(const std::string& text) {
  uint16_t mask = 0;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, end - at);
    if (item.size() != 1 || item[0] < '1' || item[0] > '9') return std::nullopt;
    mask = static_cast<uint16_t>(mask | (1u << (item[0] - '1')));
    at = end + 1;
  }
  if (mask == 0) return std::nullopt;
  return mask;
}

std::string ExpectedChipsProblem(const std::string& text) {
  return ParseExpectedChips(text) ? std::string() : "chip positions 1 to 9, e.g. 1,2,3,4: " + text;
}

}  // namespace q9::cli
