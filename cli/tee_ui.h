#pragma once
// A Ui that shows everything on two: the terminal, and the report that the summary and the
// log are made from.
#include "ui/ui.h"

namespace q9::cli {

class TeeUi : public Ui {
 public:
  TeeUi(Ui& first, Ui& second) : a_(first), b_(second) {}
  void SetStatusLine(int line, const std::string& text) override {
    a_.SetStatusLine(line, text);
    b_.SetStatusLine(line, text);
  }
  void SetProgress(int percent) override {
    a_.SetProgress(percent);
    b_.SetProgress(percent);
  }
  void ReportProgress(const ProgressEvent& event) override {
    a_.ReportProgress(event);
    b_.ReportProgress(event);
  }
  void ShowMessage(const std::string& text) override {
    a_.ShowMessage(text);
    b_.ShowMessage(text);
  }
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override {
    a_.ShowDetailedMessage(text, detail);
    b_.ShowDetailedMessage(text, detail);
  }
  void SetFileLabel(int label, const std::string& text) override {
    a_.SetFileLabel(label, text);
    b_.SetFileLabel(label, text);
  }
  void ProcessMessages() override {
    a_.ProcessMessages();
    b_.ProcessMessages();
  }

 private:
  Ui& a_;
  Ui& b_;
};

}  // namespace q9::cli
