#include "cli/download_report.h"

#include <nlohmann/json.hpp>

#include "app/json_output.h"
#include "app/download_journal.h"

namespace q9::cli {

DownloadReport::DownloadReport(Clock& clock) : clock_(clock), startMs_(clock.TickMs()) {}

void DownloadReport::BeginDownload() { startMs_ = clock_.TickMs(); }

void DownloadReport::SetStatusLine(int line, const std::string& text) {
  if (line >= 1 && line <= 3) lines_[line - 1] = text;
  // The tick wraps; the unsigned difference does not mind.
  changes_.push_back({line, text, static_cast<uint32_t>(clock_.TickMs() - startMs_)});
}

void DownloadReport::SetProgress(int percent) { progress_ = ClampPercent(percent); }

void DownloadReport::ShowMessage(const std::string& text) { messages_.push_back(text); }

void DownloadReport::ShowDetailedMessage(const std::string& text, const std::string& detail) {
  ShowMessage(MessageWithDetail(text, detail));
}

void DownloadReport::SetFileLabel(int label, const std::string& text) {
  if (label == 1 || label == 2) labels_[label - 1] = text;
}

std::string DownloadReport::ToJson(Verdict verdict, std::optional<double> simulatedSeconds,
                                  const std::string& error) const {
  return DumpJson(ToObject(verdict, simulatedSeconds, error));
}

nlohmann::ordered_json DownloadReport::ToObject(Verdict verdict,
                                                std::optional<double> simulatedSeconds,
                                                const std::string& error) const {
  nlohmann::ordered_json out;
  out["verdict"] = verdict == Verdict::Ok        ? "OK!"
                   : verdict == Verdict::Error   ? "ERROR!"
                   : verdict == Verdict::Stopped ? kStoppedText
                                                 : "";
  out["lines"] = {lines_[0], lines_[1], lines_[2]};
  auto changes = nlohmann::ordered_json::array();
  for (const auto& c : changes_)
    changes.push_back({{"line", c.line}, {"text", c.text}, {"seconds", c.ms / 1000.0}});
  out["status"] = changes;
  out["messages"] = messages_;
  out["progress"] = progress_;
  out["mcu-label"] = labels_[0];
  out["q9-label"] = labels_[1];
  if (simulatedSeconds) out["simulated-seconds"] = *simulatedSeconds;
  if (!error.empty()) out["error"] = error;
  return out;
}

}  // namespace q9::cli
