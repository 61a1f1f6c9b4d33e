#include "cli/file_report.h"

#include <nlohmann/json.hpp>

#include "app/json_output.h"

namespace q9::cli {

std::string MessageLines(const std::vector<std::string>& messages) {
  std::string text;
  for (const auto& m : messages) text += "message: " + m + "\n";
  return text;
}

const char* KindName(LoadedKind kind) {
  switch (kind) {
    case LoadedKind::Hex: return "hex";
    case LoadedKind::Stb: return "stb";
    case LoadedKind::Rom: return "rom";
    case LoadedKind::RawMcu: return "bin";
    case LoadedKind::None: break;
  }
  return "none";
}

std::string InfoText(const ImageStore& store) {
  return std::string("kind: ") + KindName(store.loadedKind) + "\n" +
         "mcu-length: " + std::to_string(store.McuLength) + "\n" +
         "q9-length: " + std::to_string(store.Q9Length) + "\n" +
         "mcu-label: " + store.mcuLabel + "\n" +
         "q9-label: " + store.q9Label + "\n";
}

std::string InfoJson(const ImageStore& store, const std::vector<std::string>& messages) {
  const nlohmann::ordered_json info = {
      {"messages", messages},
      {"kind", static_cast<int>(store.loadedKind)},
      {"mcu-length", store.McuLength},
      {"q9-length", store.Q9Length},
      {"mcu-label", store.mcuLabel},
      {"q9-label", store.q9Label},
  };
  return DumpJson(info) + "\n";
}

}  // namespace q9::cli
