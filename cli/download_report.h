#pragma once
// The download's Ui for --json: collects the status lines, messages and gauge, and prints
// them with the verdict as one JSON object at the end.
#include <optional>
#include <string>
#include <vector>

#include "app/download_command.h"
#include "app/ui.h"

namespace q9::cli {

class DownloadReport : public Ui {
 public:
  void SetStatusLine(int line, const std::string& text) override;
  void SetProgress(int percent) override;
  void ShowMessage(const std::string& text) override;
  void SetFileLabel(int label, const std::string& text) override;
  void ProcessMessages() override {}

  std::string ToJson(Verdict verdict, std::optional<double> simulatedSeconds) const;

 private:
  struct StatusChange {
    int line;
    std::string text;
  };
  std::vector<StatusChange> changes_;
  std::vector<std::string> messages_;
  std::string lines_[3];
  std::string labels_[2];
  int progress_ = 0;
};

}  // namespace q9::cli
