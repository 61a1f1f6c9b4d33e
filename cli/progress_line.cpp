#include "cli/progress_line.h"

#include <algorithm>

namespace q9::cli {
namespace {

constexpr size_t kNarrowestBar = 10;
constexpr size_t kWidestBar = 40;
constexpr size_t kBarFrame = 3;  // " [" and "]"

std::string Bar(int percent, size_t cells) {
  const size_t filled = static_cast<size_t>(std::clamp(percent, 0, 100)) * cells / 100;
  return " [" + std::string(filled, '#') + std::string(cells - filled, ' ') + "]";
}

// " 40 %" of " 40 % 412 KiB of 1024 KiB": the amounts up to the second space-led word.
std::string PercentOnly(const std::string& amounts) {
  const size_t sign = amounts.find('%');
  return sign == std::string::npos ? amounts : amounts.substr(0, sign + 1);
}

}  // namespace

std::string FitProgressLine(const ProgressLineParts& parts, size_t columns) {
  const size_t room = columns > 1 ? columns - 1 : 0;
  const std::string& name = parts.name;
  const bool bar = parts.percent >= 0;
  // With a bar of its narrowest at least, widened into the room that is left.
  auto withBar = [&](const std::string& tail) -> std::string {
    const size_t used = name.size() + tail.size() + kBarFrame;
    if (used + kNarrowestBar > room) return {};
    return name + Bar(parts.percent, std::min(kWidestBar, room - used)) + tail;
  };
  if (bar) {
    if (!parts.rate.empty())
      if (std::string line = withBar(parts.amounts + parts.rate); !line.empty()) return line;
    if (std::string line = withBar(parts.amounts); !line.empty()) return line;
  }
  if (name.size() + parts.amounts.size() <= room) return name + parts.amounts;
  const std::string least = bar ? PercentOnly(parts.amounts) : std::string();
  if (name.size() + least.size() <= room) return name + least;
  if (least.size() <= room) return name.substr(0, room - least.size()) + least;
  return least.substr(0, room);
}

}  // namespace q9::cli
