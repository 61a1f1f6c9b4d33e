#pragma once
// The Ui a Download on the worker thread talks to. Every call is carried over to the
// window's thread as a queued call, message boxes too: the Download never waits for a
// click (nothing it does depends on one), and the window shows them once it has ended.
#include <string>

#include "ui/ui.h"

class QObject;

namespace q9::gui {

class ThreadHopUi : public Ui {
 public:
  // `window` lives on the window's thread and outlives every call; `target` is called there.
  ThreadHopUi(QObject* window, Ui& target) : window_(window), target_(target) {}

  void SetStatusLine(int line, const std::string& text) override;
  void SetProgress(int percent) override;
  void ReportProgress(const ProgressEvent& event) override;
  void ShowMessage(const std::string& text) override;
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override;
  void SetFileLabel(int label, const std::string& text) override;
  // The window's thread runs freely; there is nothing to let through from here.
  void ProcessMessages() override {}

 private:
  QObject* window_;
  Ui& target_;
};

}  // namespace q9::gui
