// The window's side of a Download: starting it on the worker thread, what the strip shows
// while it runs and when it ends, and the report of the last one.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QTimer>
#include <exception>
#include <memory>

#include "app/download_journal.h"
#include "gui/details_panel.h"
#include "gui/form1.h"
#include "gui/verdict_strip.h"
#include "app/record_text.h"
#include "images/messages.h"
#include "images/whole_file_writer.h"
#include "serial/system_port.h"

namespace q9::gui {
namespace {

QString ElapsedText(qint64 ms) {
  const qint64 seconds = ms / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// "the MCU's flash ..." as a line of its own begins.
QString Capitalised(const std::string& text) {
  QString out = QString::fromStdString(text);
  if (!out.isEmpty()) out[0] = out[0].toUpper();
  return out;
}

VerdictStrip::Look LookOf(DownloadEnding::Kind kind) {
  switch (kind) {
    case DownloadEnding::Kind::Ok: return VerdictStrip::Look::Ok;
    case DownloadEnding::Kind::Error: return VerdictStrip::Look::Error;
    case DownloadEnding::Kind::Stopped: return VerdictStrip::Look::Stopped;
    case DownloadEnding::Kind::NotStarted: break;
  }
  return VerdictStrip::Look::NotStarted;
}

// A Download through the plain download service: the window keeps the journal itself, on
// the wall clock, and reads the verdict from status line 3.
JournaledDownload RunWithOwnJournal(const FormServices& services, ImageStore& store, Ui& ui,
                                    LinkState& link, const DownloadSetting& setting) {
  JournaledDownload result;
  result.port = setting.port;
  const std::unique_ptr<Clock> clock = MakeSystemClock();
  DownloadJournal journal(ui, *clock);
  journal.Begin();
  services.download(store, journal, link, setting.port.name);
  const std::string verdict = journal.Line(3);
  result.outcome.verdict = verdict == "OK!"      ? Verdict::Ok
                           : verdict == "ERROR!" ? Verdict::Error
                                                 : Verdict::None;
  result.ending = EndingOf(result.outcome.verdict, "download", journal, {}, link.chipKind);
  result.ending.seconds = journal.ElapsedMs() / 1000.0;
  result.journal = journal.Entries();
  result.record.port = setting.port.name;
  result.record.files = setting.files;
  result.record.verdict = RecordedVerdict(result.outcome.verdict);
  result.record.lines = {journal.Line(1), journal.Line(2), journal.Line(3)};
  result.record.messages = journal.Messages();
  result.record.seconds = result.ending.seconds;
  return result;
}

}  // namespace

void TForm1::Button2Click() {
  if (running_ || (!services_.runDownload && !services_.download)) return;
  const std::optional<std::string> chosen = PortForDownload();
  if (!chosen) return;  // never a port the user did not choose; the strip says so
  if (worker_.joinable()) worker_.join();  // the last Download has ended already
  running_ = true;
  SetCommandsEnabled(false);
  const std::string port = *chosen;
  RememberPort(port);
  // A gauge left at 100% by the last Download would read as this one's.
  gProcess->SetProgress(0);
  step_.reset();
  stop_.Reset();
  elapsed_.start();
  tick_->start();
  ShowRunning();

  DownloadSetting setting;
  setting.port.name = port;
  setting.files = SetFiles();
  setting.stop = &stop_;
  auto work = [this, setting = std::move(setting)] {
    auto result = std::make_shared<JournaledDownload>();
    result->port = setting.port;
    try {
      if (services_.runDownload) {
        DownloadJob job{store_, workerUi_, link_, setting};
        *result = services_.runDownload(job);
      } else {
        *result = RunWithOwnJournal(services_, store_, workerUi_, link_, setting);
      }
    } catch (const std::exception& e) {
      workerUi_.ShowMessage(e.what());
      result->ending = {DownloadEnding::Kind::Error, OneLine(e.what())};
    } catch (...) {
      workerUi_.ShowMessage({});
      result->ending = {DownloadEnding::Kind::Error, "The Download stopped"};
    }
    QMetaObject::invokeMethod(
        this, [this, result] { DownloadEnded(std::move(*result)); }, Qt::QueuedConnection);
  };
  try {
    worker_ = std::thread(std::move(work));
  } catch (...) {
    running_ = false;  // no thread, no Download: the window is as before
    tick_->stop();
    SetCommandsEnabled(true);
    throw;
  }
}

void TForm1::ShowRunning() {
  if (!running_) return;
  const std::string doing =
      checking_ ? "Checking the machine on " + checkPort_ : DoingInWords(step_);
  Strip->ShowRunning(QString::fromStdString(doing),
                     ElapsedText(elapsed_.elapsed()), stop_.Requested());
}

void TForm1::DownloadEnded(JournaledDownload result) {
  if (worker_.joinable()) worker_.join();
  running_ = false;
  tick_->stop();
  last_ = std::move(result);
  ShowEnding(*last_);
  NoteReloadOutcome(*last_);
  SetCommandsEnabled(true);
  ShowHeldMessages();
  if (closeRequested_) close();
}

void TForm1::ShowEnding(const JournaledDownload& result) {
  const DownloadEnding& ending = result.ending;
  const bool started = ending.kind != DownloadEnding::Kind::NotStarted;
  Strip->ShowEnding(LookOf(ending.kind), QString::fromLatin1(EndingWord(ending.kind)),
                    QString::fromStdString(ending.reason),
                    started ? QStringLiteral("Took ") + QString::fromStdString(SecondsText(
                                                            ending.seconds, ending.simulated))
                            : QString(),
                    Capitalised(!ending.leaves.empty() ? ending.leaves : ending.next));
  QStringList lines;
  for (const std::string& line :
       RecordTextLines(result.record, ending, result.journal, result.port))
    lines << QString::fromStdString(line);
  Details->ShowLines(
      QStringLiteral("Last Download on %1, %2")
          .arg(QString::fromStdString(result.port.name),
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
      lines);
  lastReportText_ = Details->Text().toStdString();
  detailsShowCheck_ = false;
  if (ending.kind == DownloadEnding::Kind::Error && SoundOnError->isChecked()) QApplication::beep();
}

std::string TForm1::ReportJson() const {
  if (detailsShowCheck_ && lastCheck_) return CheckReportJson(*lastCheck_, lastCheckText_);
  return last_ ? RecordLine(last_->record) : std::string();
}

std::string TForm1::ReportText() const {
  if (detailsShowCheck_ && lastCheck_) return lastCheckText_;
  return last_ ? lastReportText_ : std::string();
}

// Copies what the Details panel shows: the last Download, or the machine check after it.
void TForm1::CopyReportClick() {
  if (!last_ && !lastCheck_) return;
  QApplication::clipboard()->setText(Details->Text());
}

void TForm1::SaveReportClick() {
  if ((!last_ && !lastCheck_) || running_) return;
  const std::string suggested =
      std::string(detailsShowCheck_ ? "q9-check-" : "q9-report-") +
      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString() +
      ".json";
  const std::optional<std::string> path = dialogs_->ChooseReportFile(suggested);
  if (path) SaveReportTo(*path);
}

bool TForm1::SaveReportTo(const std::string& path) {
  const bool json =
      QString::fromStdString(path).endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
  const std::string text = json ? ReportJson() + "\n" : ReportText();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const WholeFileWrite written =
      WriteWholeFile(path, {std::span<const uint8_t>(bytes, text.size())});
  if (written.ok()) return true;
  ShowDetailedMessage(messages::kErrorWritingFile, path + ": " + written.failure);
  return false;
}

void TForm1::StopDownload() {
  if (!running_) return;
  stop_.Request();
  ShowRunning();
}

}  // namespace q9::gui
