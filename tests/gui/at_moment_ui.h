#pragma once
// A Ui that passes everything on to the window and, the first time a status text has been
// shown and the gauge has reached a percentage, runs an action on the window's thread while
// the Download waits for it: a press of Stop, a picture of the window. What the Download
// showed before has reached the window by then, since the window takes its calls in order.
#include <QMetaObject>
#include <functional>
#include <string>

#include "gui/form1.h"
#include "ui/ui.h"

namespace q9::gui::test {

class AtMomentUi : public Ui {
 public:
  // `percent` -1: at the text itself.
  AtMomentUi(Ui& inner, TForm1& form, std::string text, int percent, std::function<void()> action)
      : inner_(inner),
        form_(form),
        text_(std::move(text)),
        percent_(percent),
        action_(std::move(action)) {}

  void SetStatusLine(int line, const std::string& text) override {
    inner_.SetStatusLine(line, text);
    if (text != text_) return;
    seen_ = true;
    if (percent_ < 0) Act();
  }
  void SetProgress(int percent) override {
    inner_.SetProgress(percent);
    if (seen_ && percent_ >= 0 && percent >= percent_) Act();
  }
  void ReportProgress(const ProgressEvent& event) override { inner_.ReportProgress(event); }
  void ShowMessage(const std::string& text) override { inner_.ShowMessage(text); }
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override {
    inner_.ShowDetailedMessage(text, detail);
  }
  void SetFileLabel(int label, const std::string& text) override {
    inner_.SetFileLabel(label, text);
  }
  void ProcessMessages() override { inner_.ProcessMessages(); }

 private:
  void Act() {
    if (acted_) return;
    acted_ = true;
    QMetaObject::invokeMethod(&form_, action_, Qt::BlockingQueuedConnection);
  }
  Ui& inner_;
  TForm1& form_;
  std::string text_;
  int percent_;
  std::function<void()> action_;
  bool seen_ = false;
  bool acted_ = false;
};

// The program's Download with `wrap` put between it and the window.
inline FormServices WithUiBetween(FormServices services,
                                  std::function<std::unique_ptr<Ui>(Ui& window)> wrap) {
  services.runDownload = [run = services.runDownload, wrap](DownloadJob& job) {
    std::unique_ptr<Ui> between = wrap ? wrap(job.ui) : nullptr;
    if (!between) return run(job);
    DownloadJob wrapped{job.store, *between, job.link, job.setting};
    return run(wrapped);
  };
  return services;
}

}  // namespace q9::gui::test
