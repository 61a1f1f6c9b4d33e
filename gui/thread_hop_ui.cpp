#include "gui/thread_hop_ui.h"

#include <QMetaObject>
#include <QObject>

namespace q9::gui {

void ThreadHopUi::SetStatusLine(int line, const std::string& text) {
  QMetaObject::invokeMethod(window_, [&t = target_, line, text] { t.SetStatusLine(line, text); },
                            Qt::QueuedConnection);
}

void ThreadHopUi::SetProgress(int percent) {
  QMetaObject::invokeMethod(window_, [&t = target_, percent] { t.SetProgress(percent); },
                            Qt::QueuedConnection);
}

void ThreadHopUi::ReportProgress(const ProgressEvent& event) {
  QMetaObject::invokeMethod(window_, [&t = target_, event] { t.ReportProgress(event); },
                            Qt::QueuedConnection);
}

void ThreadHopUi::ShowMessage(const std::string& text) {
  QMetaObject::invokeMethod(window_, [&t = target_, text] { t.ShowMessage(text); },
                            Qt::QueuedConnection);
}

void ThreadHopUi::ShowDetailedMessage(const std::string& text, const std::string& detail) {
  QMetaObject::invokeMethod(
      window_, [&t = target_, text, detail] { t.ShowDetailedMessage(text, detail); },
      Qt::QueuedConnection);
}

void ThreadHopUi::SetFileLabel(int label, const std::string& text) {
  QMetaObject::invokeMethod(window_, [&t = target_, label, text] { t.SetFileLabel(label, text); },
                            Qt::QueuedConnection);
}

}  // namespace q9::gui
