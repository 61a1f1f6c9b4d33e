// The fault texts of the command lines of q9flash and q9sim.
#include "sim/machine/machine_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace q9::sim {
namespace {

// A day of simulated time is more than any run needs, and keeps nanoseconds far from overflow.
constexpr double kLongestSeconds = 86400.0;

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool ParseLineFault(std::string_view text, LineFault& fault, std::string* error) {
  const auto wrong = [&] {
    return Fail(error, "a line fault is KIND@N with KIND drop, flip, garbage, rx-drop, rx-flip or "
                       "rx-garbage and N a byte count from 0, not '" + std::string(text) + "'");
  };
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return wrong();
  std::string_view kind = text.substr(0, at);
  const std::string_view number = text.substr(at + 1);
  LineFault parsed;
  if (kind.starts_with("rx-")) {
    parsed.toHost = true;
    kind.remove_prefix(3);
  }
  if (kind == "drop") parsed.kind = LineFaultKind::Drop;
  else if (kind == "flip") parsed.kind = LineFaultKind::Flip;
  else if (kind == "garbage") parsed.kind = LineFaultKind::Garbage;
  else return wrong();
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed.byte);
  if (number.empty() || ec != std::errc{} || end != number.data() + number.size()) return wrong();
  fault = parsed;
  return true;
}

std::string LineFaultProblem(const std::string& text) {
  LineFault unused;
  std::string error;
  return ParseLineFault(text, unused, &error) ? std::string() : error;
}

bool ParseSimSeconds(std::string_view text, SimTime& at, std::string* error) {
  const std::string copy(text);
  char* end = nullptr;
  const double seconds = std::strtod(copy.c_str(), &end);
  // NaN fails both comparisons and is refused with the rest.
  if (copy.empty() || end != copy.c_str() + copy.size() || !(seconds >= 0.0 && seconds <= kLongestSeconds))
    return Fail(error, "simulated seconds from 0 to 86400, not '" + copy + "'");
  at = static_cast<SimTime>(std::llround(seconds * 1e9));
  return true;
}

std::string SimSecondsProblem(const std::string& text) {
  SimTime unused = 0;
  std::string error;
  return ParseSimSeconds(text, unused, &error) ? std::string() : error;
}

bool ParsePowerCut(std::string_view text, SimTime& at, std::optional<SimTime>& offFor,
                   std::string* error) {
  const size_t colon = text.find(':');
  SimTime cut = 0, off = 0;
  if (!ParseSimSeconds(text.substr(0, colon), cut, error)) return false;
  if (colon != std::string_view::npos && !ParseSimSeconds(text.substr(colon + 1), off, error))
    return false;
  at = cut;
  offFor = colon == std::string_view::npos ? std::nullopt : std::optional<SimTime>(off);
  return true;
}

std::string PowerCutProblem(const std::string& text) {
  SimTime at = 0;
  std::optional<SimTime> off;
  std::string error;
  return ParsePowerCut(text, at, off, &error) ? std::string() : error;
}

}  // namespace q9::sim
