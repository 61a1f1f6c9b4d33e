#include "cli/read_extent.h"

#include <CLI/CLI.hpp>
#include <deque>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "cli/file_set.h"
#include "cli/log_lines.h"
#include "flashlink/fast_read.h"
#include "serial/port_identity.h"
#include "ui/quiet_ui.h"

namespace q9::cli {
namespace {

constexpr uint32_t kKiB = 1024;
// Records longer than this are none of a Download's (as log-summary has it).
constexpr size_t kLongestRecord = size_t{1} << 20;
// The OK! records of the port kept while the file is read: a set without a Q9 image (the
// MCU alone) leaves the chips as an earlier one wrote them.
constexpr size_t kRecordsKept = 16;

struct RecordedSet {
  std::vector<std::string> names;
  std::vector<std::string> digests;
};

bool SamePort(const std::string& recorded, const std::string& port) {
  if (recorded == port) return true;
  const std::string identity = PortIdentity(port);
  return !identity.empty() && PortIdentity(recorded) == identity;
}

std::optional<RecordedSet> SetOf(std::string_view line, const std::string& port) {
  const auto record = nlohmann::json::parse(line, nullptr, false);
  if (!record.is_object() || !record.contains("port") || !record["port"].is_string() ||
      !record.contains("verdict") || record["verdict"] != "OK!" || !record.contains("files") ||
      !record["files"].is_array() || !SamePort(record["port"].get<std::string>(), port))
    return std::nullopt;
  RecordedSet set;
  for (const auto& file : record["files"]) {
    if (!file.is_object() || !file.contains("name") || !file["name"].is_string() ||
        !file.contains("sha256") || !file["sha256"].is_string())
      return std::nullopt;
    set.names.push_back(file["name"].get<std::string>());
    set.digests.push_back(file["sha256"].get<std::string>());
  }
  return set;
}

std::string Names(const RecordedSet& set) {
  std::string names;
  for (const auto& name : set.names) names += (names.empty() ? "" : " ") + name;
  return names;
}

std::string KiBText(uint32_t bytes) { return std::to_string(bytes / kKiB) + " KiB"; }

}  // namespace

std::optional<uint64_t> ParseReadLength(const std::string& text, std::string* problem) {
  if (text == "all") return 0;
  std::string bytes = text;
  std::string unit;
  try {
    unit = CLI::AsSizeValue(false)(bytes);  // "4MiB" to "4194304"
  } catch (const CLI::Error&) {
    unit = "no size";
  }
  uint64_t value = 0;
  std::istringstream in(bytes);
  if (!unit.empty() || !(in >> value) || !in.eof() || value == 0 || value % kKiB != 0 ||
      value > kChipAddressSpace) {
    if (problem) *problem = "all, or a whole number of KiB, from 1 KiB to 16 MiB";
    return std::nullopt;
  }
  return value;
}

RecordedExtent ExtentFromRecord(std::istream& log, const std::string& port) {
  std::deque<RecordedSet> sets;
  ForEachLogLine(log, kLongestRecord, [&](std::optional<std::string_view> line) {
    if (!line) return;  // longer than any record
    if (auto set = SetOf(*line, port)) {
      sets.push_back(std::move(*set));
      if (sets.size() > kRecordsKept) sets.pop_front();
    }
  });
  if (sets.empty()) return {0, "the record holds no Download to " + port + " that ended OK!"};
  for (auto set = sets.rbegin(); set != sets.rend(); ++set) {
    QuietUi quiet;
    LoadedSet loaded;
    bool same = LoadFileSet(set->names, true, quiet, loaded) && loaded.files.size() == set->digests.size();
    for (size_t i = 0; same && i < loaded.files.size(); ++i) same = loaded.files[i].sha256 == set->digests[i];
    if (!same)
      return {0, "the files of the last Download to " + port + " (" + Names(*set) +
                     ") are not here as they were written"};
    const uint32_t length = loaded.store->Q9Length;
    if (length == 0) continue;  // the MCU alone: the chips hold what an earlier set wrote
    const uint32_t extent = (length + kKiB - 1) / kKiB * kKiB;
    return {extent, KiBText(extent) + ", the Q9 image of the last Download to " + port + " (" +
                        Names(*set) + ")"};
  }
  return {0, "the last Downloads to " + port + " wrote no Q9 flash image"};
}

}  // namespace q9::cli
