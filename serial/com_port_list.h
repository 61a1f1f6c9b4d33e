#pragma once
// The port list as the Windows registry gives it: value data such as "COM7", one per serial
// port. Pure functions over the data, so the rules are the same on every platform.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace q9 {

inline constexpr size_t kComPortTableSize = 256;
inline constexpr size_t kComPortEntriesTaken = 32;  // entries past this are dropped

using ComPortTable = std::array<int32_t, kComPortTableSize>;

struct ComPortScan {
  int count = 0;                     // -1: the registry key could not be opened
  std::optional<std::string> error;  // a value whose number is not a whole number
};

// Parses each value's data (the text after its first three characters, whatever they are)
// into `table`, low 8 bits only, and sorts the entries found. On a parse error the scan
// stops, `table` may hold part of the numbers and `error` holds the message to show.
ComPortScan EnumComPorts(std::span<const std::string> valueData, ComPortTable& table);

// Exchange sort of the first n entries, ascending; equal numbers keep their order.
void SortPortNumbers(std::span<int32_t> table, int n);

// The port list's items for a scan result: "COM" + number, "no COM" for none, and nothing
// for a key that could not be opened.
std::vector<std::string> ComPortItems(int count, const ComPortTable& table);

// The framework's signed decimal conversion; nullopt for text that is not a whole number.
std::optional<int32_t> ParseWholeNumber(const std::string& text);

}  // namespace q9
