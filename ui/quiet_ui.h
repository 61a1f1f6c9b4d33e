#pragma once
// A Ui that shows nothing but keeps what a run would have shown: the status lines, how many
// message boxes came and the last one. For benchmarks, fuzzing and other unattended runs.
#include <string>

#include "ui/ui.h"

namespace q9 {

class QuietUi : public Ui {
 public:
  void SetStatusLine(int line, const std::string& text) override {
    if (line >= 1 && line <= 3) lines[line - 1] = text;
  }
  void SetProgress(int) override {}
  void ShowMessage(const std::string& text) override {
    ++messages;
    lastMessage = text;
  }
  void SetFileLabel(int, const std::string&) override {}
  void ProcessMessages() override {}

  std::string lines[3];
  int messages = 0;
  std::string lastMessage;
};

}  // namespace q9
