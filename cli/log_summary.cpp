#include "cli/log_summary.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/json_output.h"
#include "images/load_file.h"

namespace q9::cli {
namespace {

constexpr size_t kShownDigestDigits = 8;

struct Counts {
  unsigned ok = 0;
  unsigned error = 0;
};

// "fw.hex 3a7bd3e2, q9.rom 0a1b2c3d"; empty when the record is not understood.
bool FileSetOf(const nlohmann::json& files, std::string& set) {
  if (!files.is_array()) return false;
  set.clear();
  for (const auto& file : files) {
    if (!file.is_object() || !file.contains("name") || !file["name"].is_string() ||
        !file.contains("sha256") || !file["sha256"].is_string())
      return false;
    if (!set.empty()) set += ", ";
    set += FileNameWithoutDirectory(file["name"].get<std::string>()) + " " +
           file["sha256"].get<std::string>().substr(0, kShownDigestDigits);
  }
  return true;
}

// A day, the two counts in columns under "OK!" and "ERROR!", and the file set.
std::string Row(const std::string& first, const std::string& ok, const std::string& error,
                const std::string& last) {
  char text[64];
  std::snprintf(text, sizeof text, "%-10s  %6s  %6s", first.c_str(), ok.c_str(), error.c_str());
  return text + (last.empty() ? "" : "  " + last) + "\n";
}

std::string Row(const std::string& first, Counts counts, const std::string& last) {
  return Row(first, std::to_string(counts.ok), std::to_string(counts.error), last);
}

}  // namespace

std::string SummarizeLog(std::istream& in) {
  std::map<std::pair<std::string, std::string>, Counts> rows;
  Counts total;
  unsigned notUnderstood = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto record = nlohmann::json::parse(line, nullptr, false);
    std::string set;
    if (!record.is_object() || !record.contains("time") || !record["time"].is_string() ||
        record["time"].get<std::string>().size() < 10 || !record.contains("verdict") ||
        !record["verdict"].is_string() || !record.contains("files") ||
        !FileSetOf(record["files"], set)) {
      ++notUnderstood;
      continue;
    }
    const std::string day = record["time"].get<std::string>().substr(0, 10);
    const bool ok = record["verdict"] == "OK!";
    Counts& counts = rows[{day, set}];
    (ok ? counts.ok : counts.error)++;
    (ok ? total.ok : total.error)++;
  }
  std::string out = Row("day", "OK!", "ERROR!", "files");
  for (const auto& [key, counts] : rows)
    out += Row(key.first, counts, EscapeInvalidUtf8(key.second));
  out += Row("total", total, "");
  if (notUnderstood > 0)
    out += std::to_string(notUnderstood) + (notUnderstood == 1 ? " line" : " lines") +
           " not understood\n";
  return out;
}

}  // namespace q9::cli
