#include "app/download_record.h"

#include <ctime>

#include "app/json_output.h"
#include "serial/mcu_identity.h"

namespace q9 {
namespace {

const char* McuReadBackText(McuReadBack outcome) {
  switch (outcome) {
    case McuReadBack::Same: return "same";
    case McuReadBack::Differs: return "differs";
    case McuReadBack::Protected: return "read-protected";
    case McuReadBack::NotRead: break;
  }
  return "not read";
}

// The name without its folders, split where this system splits paths: a backslash is part of a
// name on Linux. Taken from the name as given, before bytes that are not UTF-8 are written
// as \xNN for the record.
std::string BaseName(const std::string& name) {
#ifdef _WIN32
  const size_t separator = name.find_last_of("/\\");
#else
  const size_t separator = name.rfind('/');
#endif
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

}  // namespace

const char* ChipOutcomeText(ChipOutcome outcome) {
  switch (outcome) {
    case ChipOutcome::Foreign: return "foreign";
    case ChipOutcome::Verified: return "verified";
    case ChipOutcome::Differs: return "differs";
    case ChipOutcome::TooSmall: return "too small";
    case ChipOutcome::TimedOut: return "timed out";
    case ChipOutcome::NotWritten: return "not written";
    case ChipOutcome::NoChip: break;
  }
  return "no chip";
}

std::string JedecText(const std::array<uint8_t, 3>& id) { return HexDigits(id); }

std::vector<unsigned> Positions(uint16_t mask) {
  std::vector<unsigned> positions;
  for (unsigned position = 1; position <= 16; ++position)
    if (mask & (1u << (position - 1))) positions.push_back(position);
  return positions;
}

std::string UtcTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string RecordLine(const DownloadRecord& r) {
  nlohmann::ordered_json out;
  out["time"] = r.utcTime;
  out["port"] = r.port;
  out["adapter-serial"] =
      r.adapterSerial.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.adapterSerial);
  auto files = nlohmann::ordered_json::array();
  for (const auto& f : r.files)
    files.push_back({{"name", f.name},
                     {"base-name", BaseName(f.name)},
                     {"size", f.size},
                     {"sha256", f.sha256}});
  out["files"] = files;
  if (r.job) out["job"] = {{"name", r.job->name}, {"checksum", r.job->checksum}};
  out["mcu"] = r.chipKind == 1   ? nlohmann::ordered_json("STM32")
               : r.chipKind == 2 ? nlohmann::ordered_json("GD32")
                                 : nlohmann::ordered_json();
  out["mcu-unique-id"] = r.findings.mcuUniqueId ? nlohmann::ordered_json(UniqueIdText(*r.findings.mcuUniqueId))
                                                : nlohmann::ordered_json();
  out["mcu-flash-kib"] = r.findings.mcuFlashKiB ? nlohmann::ordered_json(*r.findings.mcuFlashKiB)
                                                : nlohmann::ordered_json();
  if (!r.findings.flashToolProtocol.empty())
    out["flash-tool-link"] = {{"protocol", r.findings.flashToolProtocol},
                              {"baud", r.findings.flashToolBaud}};
  if (r.findings.chipSumsReported) {
    out["chip-sums"] = r.findings.chipSums;
    out["image-sum"] = r.findings.imageSum;
    out["matched-chips"] = Positions(r.findings.matchedChips);
  } else {
    out["chip-sums"] = nullptr;
  }
  if (r.findings.chipOutcomesReported) {
    auto chips = nlohmann::ordered_json::array();
    for (size_t i = 0; i < r.findings.chipOutcomes.size(); ++i)
      chips.push_back({{"outcome", ChipOutcomeText(r.findings.chipOutcomes[i])},
                       {"jedec", JedecText(r.findings.chipJedec[i])}});
    out["chips"] = chips;
    out["matched-chips"] = Positions(r.findings.matchedChips);
  }
  if (r.checks.expectedChips != 0) out["expected-chips"] = Positions(r.checks.expectedChips);
  if (r.checks.verifyMcuImage) out["mcu-verify"] = McuReadBackText(r.findings.mcuReadBack);
  if (r.checks.protectMcu) out["mcu-protected"] = r.findings.mcuProtected;
  if (r.forcedImage) out["forced-image"] = true;
  out["verdict"] = r.verdict;
  if (!r.stoppedIn.empty()) out["stopped-in"] = r.stoppedIn;
  out["reason"] = r.reason;
  out["lines"] = r.lines;
  out["messages"] = r.messages;
  auto phases = nlohmann::ordered_json::object();
  for (const auto& [name, seconds] : r.phaseSeconds) phases[name] = seconds;
  out["phase-seconds"] = phases;
  out["seconds"] = r.seconds;
  out["clock"] = r.simulated ? "simulated" : "wall";
  return DumpJsonLine(out);
}

}  // namespace q9
