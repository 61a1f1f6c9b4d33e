// The machines that come and go on a station's adapter, as the command lines give them.
#include "sim/machine/machine_options.h"

namespace q9::sim {

bool ParseUnitVisits(std::string_view text, std::vector<UnitVisit>& visits, std::string* error) {
  std::vector<UnitVisit> parsed;
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view one = rest.substr(0, comma);
    const size_t dash = one.find('-');
    UnitVisit visit;
    std::string why;
    if (!ParseSimSeconds(one.substr(0, dash), visit.arrive, &why)) {
      if (error) *error = "visits ARRIVE-LEAVE,...: " + why;
      return false;
    }
    if (dash != std::string_view::npos) {
      SimTime leave = 0;
      if (!ParseSimSeconds(one.substr(dash + 1), leave, &why)) {
        if (error) *error = "visits ARRIVE-LEAVE,...: " + why;
        return false;
      }
      visit.leave = leave;
    }
    const bool ordered = (!visit.leave || *visit.leave > visit.arrive) &&
                         (parsed.empty() || (parsed.back().leave && *parsed.back().leave < visit.arrive));
    if (!ordered) {
      if (error) *error = "visits must be in order and apart, each leaving after it arrives: " + std::string(text);
      return false;
    }
    parsed.push_back(visit);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  visits = std::move(parsed);
  return true;
}

std::string UnitVisitsProblem(const std::string& text) {
  std::vector<UnitVisit> unused;
  std::string error;
  return ParseUnitVisits(text, unused, &error) ? std::string() : error;
}

}  // namespace q9::sim
