#include "cli/set_rules.h"

#include "images/load_file.h"

namespace q9::cli {
namespace {

bool WritesMcu(LoadedKind kind) { return kind != LoadedKind::Rom; }
bool WritesQ9(LoadedKind kind) { return kind == LoadedKind::Rom || kind == LoadedKind::Stb; }

}  // namespace

std::string SetRules::BeforeLoading(const std::string& path) const {
  const LoadedKind kind = KindOfFileName(path);
  if (WritesMcu(kind) && !mcuFrom_.empty())
    return path + " would replace the MCU image of " + mcuFrom_;
  if (WritesQ9(kind) && !q9From_.empty())
    return path + " would replace the Q9 flash image of " + q9From_;
  return {};
}

std::string SetRules::AfterLoading(const std::string& path, const ImageStore& store) {
  const LoadedKind kind = KindOfFileName(path);
  const bool mcu = WritesMcu(kind) && store.McuLength != 0;
  const bool q9 = WritesQ9(kind) && store.Q9Length != 0;
  if (!mcu && !q9) {
    // A container may hold one image alone, not none.
    const char* what = kind == LoadedKind::Stb ? "image" : kind == LoadedKind::Rom ? "Q9 flash image" : "MCU image";
    return path + " is empty: it holds no " + what;
  }
  if (mcu) mcuFrom_ = path;
  if (q9) q9From_ = path;
  return {};
}

}  // namespace q9::cli
