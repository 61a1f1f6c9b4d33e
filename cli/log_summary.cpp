#include "cli/log_summary.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/json_output.h"
#include "cli/log_lines.h"
#include "images/load_file.h"

namespace q9::cli {
namespace {

constexpr size_t kShownDigestDigits = 8;

struct Counts {
  unsigned ok = 0;
  unsigned error = 0;
  unsigned stopped = 0;  // by the user or a signal: not a fault of the machine

  unsigned& For(const std::string& verdict) {
    return verdict == "OK!" ? ok : verdict == "stopped" ? stopped : error;
  }
};

// A file's name without its folders: as the record gives it, or, in records written before
// they gave it, split off the name at '/' and '\'.
std::string BaseNameOf(const nlohmann::json& file) {
  if (file.contains("base-name") && file["base-name"].is_string())
    return file["base-name"].get<std::string>();
  return FileNameWithoutDirectory(file["name"].get<std::string>());
}

// "fw.hex 3a7bd3e2, q9.rom 0a1b2c3d"; empty when the record is not understood.
bool FileSetOf(const nlohmann::json& files, std::string& set) {
  if (!files.is_array()) return false;
  set.clear();
  for (const auto& file : files) {
    if (!file.is_object() || !file.contains("name") || !file["name"].is_string() ||
        !file.contains("sha256") || !file["sha256"].is_string())
      return false;
    if (!set.empty()) set += ", ";
    set += BaseNameOf(file) + " " + file["sha256"].get<std::string>().substr(0, kShownDigestDigits);
  }
  return true;
}

// A day, the three counts in columns under "OK!", "ERROR!" and "Stopped", and the file set.
std::string Row(const std::string& first, const std::string& ok, const std::string& error,
                const std::string& stopped, const std::string& last) {
  char text[80];
  std::snprintf(text, sizeof text, "%-10s  %6s  %6s  %7s", first.c_str(), ok.c_str(),
                error.c_str(), stopped.c_str());
  return text + (last.empty() ? "" : "  " + last) + "\n";
}

std::string Row(const std::string& first, Counts counts, const std::string& last) {
  return Row(first, std::to_string(counts.ok), std::to_string(counts.error),
             std::to_string(counts.stopped), last);
}

class Summary {
 public:
  explicit Summary(const LogSummaryLimits& limits) : limits_(limits) {}

  void Take(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    const auto record = nlohmann::json::parse(line, nullptr, false);
    std::string set;
    if (!record.is_object() || !record.contains("time") || !record["time"].is_string() ||
        record["time"].get<std::string>().size() < 10 || !record.contains("verdict") ||
        !record["verdict"].is_string() || !record.contains("files") ||
        !FileSetOf(record["files"], set)) {
      ++notUnderstood_;
      return;
    }
    const std::string verdict = record["verdict"].get<std::string>();
    total_.For(verdict)++;
    std::pair<std::string, std::string> key{record["time"].get<std::string>().substr(0, 10), set};
    auto row = rows_.find(key);
    if (row == rows_.end()) {
      // A row more would pass the table's bound: the line is counted among the rest.
      const size_t bytes = key.first.size() + key.second.size();
      if (tableBytes_ + bytes > limits_.tableBytes) {
        beyondTable_.For(verdict)++;
        return;
      }
      tableBytes_ += bytes;
      row = rows_.emplace(std::move(key), Counts{}).first;
    }
    row->second.For(verdict)++;
  }
  void TakeLongLine() { ++notUnderstood_; }

  std::string Text() const {
    std::string out = Row("day", "OK!", "ERROR!", "Stopped", "files");
    for (const auto& [key, counts] : rows_)
      out += Row(key.first, counts, EscapeInvalidUtf8(key.second));
    if (beyondTable_.ok + beyondTable_.error + beyondTable_.stopped > 0)
      out += Row("other", beyondTable_, "(more days and file sets than one summary shows)");
    out += Row("total", total_, "");
    if (notUnderstood_ > 0)
      out += std::to_string(notUnderstood_) + (notUnderstood_ == 1 ? " line" : " lines") +
             " not understood\n";
    return out;
  }

 private:
  LogSummaryLimits limits_;
  std::map<std::pair<std::string, std::string>, Counts> rows_;
  size_t tableBytes_ = 0;
  Counts beyondTable_;
  Counts total_;
  unsigned notUnderstood_ = 0;
};

}  // namespace

std::string SummarizeLog(std::istream& in, const LogSummaryLimits& limits) {
  Summary summary(limits);
  ForEachLogLine(in, limits.longestLine, [&summary](std::optional<std::string_view> line) {
    if (line) {
      summary.Take(*line);
    } else {
      summary.TakeLongLine();
    }
  });
  return summary.Text();
}

}  // namespace q9::cli
