#pragma once
// The download's Ui for --json: collects the status lines, messages and gauge, and prints
// them with the verdict as one JSON object at the end. Each status change carries the
// seconds since the Download began on the target's clock: simulated time on the simulated
// machine, wall-clock time on a real port.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/download_command.h"
#include "serial/serial_port.h"
#include "ui/ui.h"

namespace q9::cli {

class DownloadReport : public Ui {
 public:
  explicit DownloadReport(Clock& clock);
  // The Download begins now; until then the time counts from the report's creation.
  void BeginDownload();

  void SetStatusLine(int line, const std::string& text) override;
  void SetProgress(int percent) override;
  void ShowMessage(const std::string& text) override;
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override;
  void SetFileLabel(int label, const std::string& text) override;
  void ProcessMessages() override {}

  // `error` is what stopped the command outside the Download (a dump that failed).
  std::string ToJson(Verdict verdict, std::optional<double> simulatedSeconds,
                     const std::string& error = {}) const;
  nlohmann::ordered_json ToObject(Verdict verdict, std::optional<double> simulatedSeconds,
                                  const std::string& error = {}) const;

  const std::vector<std::string>& Messages() const { return messages_; }
  const std::string& Line(int line) const { return lines_[line >= 1 && line <= 3 ? line - 1 : 0]; }

 private:
  struct StatusChange {
    int line;
    std::string text;
    uint32_t ms;  // since the Download began
  };
  Clock& clock_;
  uint32_t startMs_;
  std::vector<StatusChange> changes_;
  std::vector<std::string> messages_;
  std::string lines_[3];
  std::string labels_[2];
  int progress_ = 0;
};

}  // namespace q9::cli
