// The port list from the registry key that Windows keeps of its serial ports.
#include <windows.h>

#include <cstring>

#include "serial/com_port_list.h"
#include "serial/system_port.h"

namespace q9 {

std::vector<std::string> DiscoverPorts(std::string* error) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM\\", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return {};
  std::vector<std::string> values;
  for (DWORD index = 0;; ++index) {
    char name[25] = {};
    BYTE data[80] = {};
    DWORD nameLength = sizeof name;
    DWORD dataLength = sizeof data;
    DWORD type = 0;
    const LONG result = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data,
                                      &dataLength);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) break;
    // The data area holds at most its capacity, whatever length the registry reports.
    const size_t stored = dataLength < sizeof data ? dataLength : sizeof data;
    const auto* text = reinterpret_cast<const char*>(data);
    values.emplace_back(text, strnlen(text, stored));
    if (values.size() >= kComPortEntriesTaken) break;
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
