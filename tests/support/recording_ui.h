#pragma once
// A Ui that records everything the core shows, in order, for assertions.
#include <string>
#include <vector>

#include "ui/ui.h"

namespace q9::test {

class RecordingUi : public Ui {
 public:
  struct Event {
    enum Kind { Status, Progress, Message, Label, Process } kind;
    int number = 0;    // status line, progress value or label number
    std::string text;  // status text, message or label text
  };

  void SetStatusLine(int line, const std::string& text) override {
    if (line >= 1 && line <= 3) lines[static_cast<size_t>(line - 1)] = text;
    events.push_back({Event::Status, line, text});
  }
  void SetProgress(int percent) override {
    progress = ClampPercent(percent);
    events.push_back({Event::Progress, percent, {}});
  }
  void ReportProgress(const ProgressEvent& event) override { progressEvents.push_back(event); }
  void ShowMessage(const std::string& text) override {
    messages.push_back(text);
    details.emplace_back();
    events.push_back({Event::Message, 0, text});
  }
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override {
    ShowMessage(text);
    details.back() = detail;
  }
  void SetFileLabel(int label, const std::string& text) override {
    if (label == 1) label1 = text;
    if (label == 2) label2 = text;
    events.push_back({Event::Label, label, text});
  }
  void ProcessMessages() override { ++processCalls; }

  // Status texts written to one line, in order.
  std::vector<std::string> StatusHistory(int line) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == Event::Status && e.number == line) out.push_back(e.text);
    return out;
  }

  std::string lines[3];
  std::vector<ProgressEvent> progressEvents;  // apart from `events`, whose order tests compare
  int progress = 0;
  std::vector<std::string> messages;
  std::vector<std::string> details;  // one per message; empty where none was given
  std::string label1, label2;
  int processCalls = 0;
  std::vector<Event> events;
};

}  // namespace q9::test
