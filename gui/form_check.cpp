// Check machine: the GUI-free look at a machine (serial/machine_check.h) on the selected port,
// on the worker thread as a Download runs. It writes nothing, leaves the form's lines, gauge
// and files alone, and shows its lines in the Details panel and its verdict in the strip:
// a machine that answered on a neutral colour ("Checked", nothing written), never the green
// of a Download that wrote one; a machine that did not on red, with its next step.
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QTimer>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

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
  // as the reason. A machine that answered is "Checked": the check wrote nothing.
  const std::string verdict = failure.empty() ? c.Verdict() : "ERROR! " + OneLine(failure);
  const size_t space = verdict.find(' ');
  const std::string facts = space == std::string::npos ? std::string() : verdict.substr(space + 1);
  const VerdictStrip::Look look = !failure.empty() ? VerdictStrip::Look::Error
                                  : c.stopped       ? VerdictStrip::Look::Stopped
                                  : c.Ok()          ? VerdictStrip::Look::Checked
                                                    : VerdictStrip::Look::Error;
  const std::string next = failure.empty() ? c.NextStep() : "";
  const bool checked = look == VerdictStrip::Look::Checked;
  Strip->ShowEnding(look, checked ? QStringLiteral("Checked") : QString::fromStdString(verdict.substr(0, space)),
                    QString::fromStdString(checked ? "Nothing written \xE2\x80\x93 " + facts : facts),
                    QStringLiteral("Took ") + QString::fromStdString(SecondsText(seconds, false)),
                    look == VerdictStrip::Look::Error ? QString::fromStdString(next) : QString());

  QStringList lines;
  for (const std::string& line : c.Lines()) lines << QString::fromStdString(line);
  if (!next.empty()) lines << QStringLiteral("next: ") + QString::fromStdString(next);
  lines << QStringLiteral("check: ") + QString::fromStdString(verdict);
  Details->ShowLines(
      QStringLiteral("Machine check on %1, %2")
          .arg(QString::fromStdString(c.port),
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
      lines);
  lastCheckText_ = Details->Text().toStdString();
  detailsShowCheck_ = true;
  SetCommandsEnabled(true);
  ShowHeldMessages();
  if (closeRequested_) close();
}

std::string CheckReportJson(const MachineCheck& check, const std::string& text) {
  nlohmann::ordered_json out;
  out["check"] = check.port;
  out["verdict"] = check.Verdict();
  out["next"] = check.NextStep();
  auto lines = nlohmann::ordered_json::array();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  out["lines"] = lines;
  return out.dump();
}

}  // namespace q9::gui
