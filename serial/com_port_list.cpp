#include "serial/com_port_list.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace q9 {

std::optional<int32_t> ParseWholeNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isdigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

ComPortScan EnumComPorts(std::span<const std::string> valueData, ComPortTable& table) {
  ComPortScan scan;
  const size_t taken = std::min(valueData.size(), kComPortEntriesTaken);
  for (size_t k = 0; k < taken; ++k) {
    const std::string& data = valueData[k];
    const std::string rest = data.size() > 3 ? data.substr(3) : std::string();
    const auto number = ParseWholeNumber(rest);
    if (!number) {
      scan.error = "'" + rest + "' is not a valid integer value";
      return scan;
    }
    table[k] = static_cast<uint8_t>(*number);
  }
  scan.count = static_cast<int>(taken);
  if (scan.count > 0) SortPortNumbers(table, scan.count);
  return scan;
}

void SortPortNumbers(std::span<int32_t> table, int n) {
  const int limit = std::min(n, static_cast<int>(table.size()));
  for (int pass = 1; pass < limit; ++pass)
    for (int j = 0; j < limit - pass; ++j)
      if (table[static_cast<size_t>(j + 1)] < table[static_cast<size_t>(j)])
        std::swap(table[static_cast<size_t>(j)], table[static_cast<size_t>(j + 1)]);
}

std::vector<std::string> ComPortItems(int count, const ComPortTable& table) {
  std::vector<std::string> items;
  if (count == 0) items.push_back("no COM");
  for (int i = 0; i < count && i < static_cast<int>(table.size()); ++i)
    items.push_back("COM" + std::to_string(table[static_cast<size_t>(i)]));
  return items;
}

}  // namespace q9
