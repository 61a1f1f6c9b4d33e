// Check machine: the GUI-free look at a machine (serial/machine_check.h) on the selected port,
// on the worker thread as a Download runs. It writes nothing, leaves the form's lines, gauge
// and files alone, and shows its lines in the Details panel and its verdict in the strip.
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QTimer>
#include <exception>
#include <memory>

#include "gui/details_panel.h"
#include "gui/form1.h"
#include "gui/verdict_strip.h"
#include "app/download_journal.h"
#include "app/record_text.h"

namespace q9::gui {

void TForm1::CheckMachineClick() {
  if (running_ || !services_.checkMachine) return;
  if (worker_.joinable()) worker_.join();  // the last Download or check has ended already
  running_ = true;
  checking_ = true;
  checkPort_ = ComboBox1->currentText().toStdString();
  SetCommandsEnabled(false);
  stop_.Reset();
  elapsed_.start();
  tick_->start();
  ShowRunning();

  auto work = [this, port = checkPort_] {
    auto check = std::make_shared<MachineCheck>();
    auto failure = std::make_shared<std::string>();
    check->port = port;
    try {
      *check = services_.checkMachine(port, stop_);
    } catch (const std::exception& e) {
      *failure = e.what();
    } catch (...) {
      *failure = "The check stopped";
    }
    QMetaObject::invokeMethod(
        this, [this, check, failure] { CheckEnded(std::move(*check), *failure); },
        Qt::QueuedConnection);
  };
  try {
    worker_ = std::thread(std::move(work));
  } catch (...) {
    running_ = false;  // no thread, no check: the window is as before
    checking_ = false;
    tick_->stop();
    SetCommandsEnabled(true);
    throw;
  }
}

void TForm1::CheckEnded(MachineCheck check, const std::string& failure) {
  if (worker_.joinable()) worker_.join();
  running_ = false;
  checking_ = false;
  tick_->stop();
  const double seconds = static_cast<double>(elapsed_.elapsed()) / 1000.0;
  lastCheck_ = std::move(check);
  const MachineCheck& c = *lastCheck_;

  // "OK! GD32, ...", "ERROR! no answer: ..." or "Stopped": the word on its colour, the rest
  // as the reason.
  const std::string verdict = failure.empty() ? c.Verdict() : "ERROR! " + OneLine(failure);
  const size_t space = verdict.find(' ');
  const VerdictStrip::Look look = !failure.empty() ? VerdictStrip::Look::Error
                                  : c.stopped       ? VerdictStrip::Look::Stopped
                                  : c.Ok()          ? VerdictStrip::Look::Ok
                                                    : VerdictStrip::Look::Error;
  Strip->ShowEnding(look, QString::fromStdString(verdict.substr(0, space)),
                    QString::fromStdString(space == std::string::npos ? std::string()
                                                                      : verdict.substr(space + 1)),
                    QStringLiteral("Took ") + QString::fromStdString(SecondsText(seconds, false)));

  QStringList lines;
  for (const std::string& line : c.Lines()) lines << QString::fromStdString(line);
  if (const std::string next = failure.empty() ? c.NextStep() : ""; !next.empty())
    lines << QStringLiteral("next: ") + QString::fromStdString(next);
  lines << QStringLiteral("check: ") + QString::fromStdString(verdict);
  Details->ShowLines(
      QStringLiteral("Machine check on %1, %2")
          .arg(QString::fromStdString(c.port),
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
      lines);
  SetCommandsEnabled(true);
  if (closeRequested_) close();
}

}  // namespace q9::gui
