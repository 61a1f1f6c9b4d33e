// The port list from the registry key that Windows keeps of its serial ports.
#include <windows.h>

#include <cstring>

#include "serial/com_port_list.h"
#include "serial/system_port.h"

namespace q9 {
namespace {

// One value's data as text, or nothing when the value could not be read whole. Buffers grow
// to what the registry says it needs: with ERROR_MORE_DATA the data returned is undefined,
// and a long value name (some drivers use long device paths) must not spoil the entry.
enum class EnumResult { Taken, Skipped, End };

EnumResult ReadValue(HKEY key, DWORD index, std::vector<char>& name, std::vector<BYTE>& data,
                     std::string& text) {
  for (int attempt = 0; attempt < 8; ++attempt) {  // names reach 16383 characters
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LONG result = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type,
                                      data.data(), &dataLength);
    if (result == ERROR_SUCCESS) {
      const size_t stored = dataLength < data.size() ? dataLength : data.size();
      const auto* chars = reinterpret_cast<const char*>(data.data());
      text.assign(chars, strnlen(chars, stored));
      return EnumResult::Taken;
    }
    if (result != ERROR_MORE_DATA) return EnumResult::End;
    // The name length is not reported on ERROR_MORE_DATA: grow both and ask again.
    name.resize(name.size() * 2);
    if (dataLength + 1 > data.size()) data.resize(dataLength + 1);
    else data.resize(data.size() * 2);
  }
  return EnumResult::Skipped;
}

}  // namespace

std::vector<std::string> DiscoverPorts(std::string* error) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM\\", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return {};
  // Start from what the key says its longest name and data are, terminators included.
  DWORD longestName = 0;
  DWORD longestData = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
    longestName = 0;
    longestData = 0;
  }
  std::vector<char> name(longestName + 1 > 256 ? longestName + 1 : 256);
  std::vector<BYTE> data(longestData + 1 > 80 ? longestData + 1 : 80);
  std::vector<std::string> values;
  for (DWORD index = 0; values.size() < kComPortEntriesTaken; ++index) {
    std::string text;
    const EnumResult read = ReadValue(key, index, name, data, text);
    if (read == EnumResult::End) break;
    if (read == EnumResult::Taken) values.push_back(std::move(text));
  }
  RegCloseKey(key);
  ComPortTable table{};
  const ComPortScan scan = EnumComPorts(values, table);
  if (scan.error) {
    if (error) *error = *scan.error;
    return {};
  }
  return ComPortItems(scan.count, table);
}

}  // namespace q9
