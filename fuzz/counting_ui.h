#pragma once
// A Ui that shows nothing and counts the message boxes.
#include "app/ui.h"

namespace q9::fuzz {

class CountingUi : public Ui {
 public:
  void SetStatusLine(int, const std::string&) override {}
  void SetProgress(int) override {}
  void ShowMessage(const std::string&) override { ++messages; }
  void SetFileLabel(int, const std::string&) override {}
  void ProcessMessages() override {}
  int messages = 0;
};

}  // namespace q9::fuzz
