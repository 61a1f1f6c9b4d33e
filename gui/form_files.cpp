// Loading files into the window: from Load File's dialog, by dropping them on the window,
// from the command line, and the remembered set at start. A file label whose load failed
// is shown as failed until a load into its image succeeds.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include "gui/form1.h"
#include "images/load_file.h"
#include "images/program_start.h"

namespace q9::gui {
namespace {

constexpr const char* kFilesKey = "files";
constexpr const char* kNotLoaded = "not loaded";
constexpr const char* kGone = "the file is gone";
constexpr const char* kChanged = "changed since, not loaded";

// The local files a drag carries; empty when it carries anything else.
QStringList LocalFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    files << url.toLocalFile();
  }
  return files;
}

}  // namespace

void TForm1::LoadFile2Click() {
  if (running_ || !services_.loadFile) return;
  const std::optional<std::string> chosen =
      dialogs_->ChooseOpenFile(kOpenFilter, store_.openFileName);
  if (!chosen) return;
  LoadChosen(*chosen);
}

void TForm1::LoadPath(const std::string& path) {
  if (running_ || !services_.loadFile) return;
  LoadChosen(path);
}

void TForm1::LoadChosen(const std::string& path) {
  store_.openFileName = path;
  capturingLoad_ = true;
  loadMessages_.clear();
  try {
    services_.loadFile(store_, *this);
    RefuseIfNoProgram(path);
  } catch (...) {
    capturingLoad_ = false;
    throw;
  }
  capturingLoad_ = false;
  NoteLoadOutcome(QString::fromStdString(path));
}

// An MCU image that does not start as a program (a text file, the wrong file) is refused
// now, with its reason, rather than at F5: it is shown as not loaded and not remembered.
void TForm1::RefuseIfNoProgram(const std::string& path) {
  if (!(ImagesOfFileName(QString::fromStdString(path)) & kMcuImageBit)) return;
  if (store_.mcuLoadFailed || store_.McuLength == 0) return;
  const std::span<const uint8_t> image(store_.mcuImage.data(),
                                       std::min<size_t>(store_.McuLength, store_.mcuImage.size()));
  if (StartsAsProgram(image)) return;
  ShowMessage(NotAProgramMessage(store_.mcuLabel, image));
  store_.mcuLoadFailed = true;
}

void TForm1::NoteLoadOutcome(const QString& path) {
  const uint8_t images = ImagesOfFileName(path);
  const bool failed[2] = {store_.mcuLoadFailed, store_.q9LoadFailed};
  bool anyFailed = false;
  for (int i = 0; i < 2; ++i) {
    const uint8_t bit = i == 0 ? kMcuImageBit : kQ9ImageBit;
    if (!(images & bit)) continue;
    if (failed[i]) {
      anyFailed = true;
      failedNote_[i] = QString::fromLatin1(kNotLoaded);
      failedTip_[i] = loadMessages_.isEmpty() ? path : loadMessages_.join(QLatin1Char('\n'));
    }
  }
  if (anyFailed) {
    files_.Failed(images);
  } else {
    files_.Loaded(FactsOf(path));
  }
  ShowFileLabelStates();
  RememberFiles();
  ShowIdleText();
}

void TForm1::NoteReloadOutcome(const JournaledDownload& result) {
  // The HEX file is read again as a Download starts; one that no longer loads leaves the
  // MCU image failed, and its label says so as after Load File.
  if (!store_.mcuLoadFailed || files_.FileOf(kMcuImageBit) == nullptr) return;
  QStringList messages;
  for (const JournalEntry& e : result.journal)
    if (e.kind == JournalEntry::Kind::Message)
      messages << QString::fromStdString(MessageLine(e.text, e.detail));
  failedNote_[0] = QString::fromLatin1(kNotLoaded);
  failedTip_[0] = messages.join(QLatin1Char('\n'));
  files_.Failed(kMcuImageBit);
  ShowFileLabelStates();
  RememberFiles();
}

void TForm1::ShowFileLabelStates() {
  const bool failed[2] = {store_.mcuLoadFailed, store_.q9LoadFailed};
  ElidingLabel* labels[2] = {Label1, Label2};
  QLabel* notes[2] = {Label1Note, Label2Note};
  for (int i = 0; i < 2; ++i) {
    QPalette palette = labels[i]->palette();
    palette.setColor(QPalette::WindowText, failed[i] ? Qt::red : Qt::black);
    labels[i]->setPalette(palette);
    notes[i]->setText(failedNote_[i].isEmpty() ? QString::fromLatin1(kNotLoaded) : failedNote_[i]);
    notes[i]->setToolTip(failedTip_[i]);
    notes[i]->setVisible(failed[i]);
    const LoadedFiles::Entry* file = files_.FileOf(i == 0 ? kMcuImageBit : kQ9ImageBit);
    labels[i]->SetOwnToolTip(failed[i] ? failedTip_[i]
                             : file    ? FactsToolTip(file->facts)
                                       : QString());
  }
  FitLabels();
}

std::vector<RecordedFile> TForm1::SetFiles() const {
  std::vector<RecordedFile> out;
  for (const LoadedFiles::Entry& e : files_.Entries()) out.push_back(RecordedFileOf(e.facts));
  return out;
}

void TForm1::RememberFiles() {
  if (!settings_) return;
  settings_->beginWriteArray(QString::fromLatin1(kFilesKey),
                             static_cast<int>(files_.Entries().size()));
  int i = 0;
  for (const LoadedFiles::Entry& e : files_.Entries()) {
    settings_->setArrayIndex(i++);
    settings_->setValue(QStringLiteral("path"), e.facts.path);
    settings_->setValue(QStringLiteral("size"), e.facts.size);
    settings_->setValue(QStringLiteral("modified"), e.facts.modified.toString(Qt::ISODateWithMs));
    settings_->setValue(QStringLiteral("sha256"), e.facts.sha256);
  }
  settings_->endArray();
}

void TForm1::RestoreFiles() {
  if (!settings_) return;
  std::vector<FileFacts> remembered;
  const int count = settings_->beginReadArray(QString::fromLatin1(kFilesKey));
  for (int i = 0; i < count; ++i) {
    settings_->setArrayIndex(i);
    FileFacts facts;
    facts.path = settings_->value(QStringLiteral("path")).toString();
    facts.exists = true;
    facts.size = settings_->value(QStringLiteral("size")).toLongLong();
    facts.modified = QDateTime::fromString(settings_->value(QStringLiteral("modified")).toString(),
                                           Qt::ISODateWithMs);
    facts.sha256 = settings_->value(QStringLiteral("sha256")).toString();
    if (!facts.path.isEmpty()) remembered.push_back(facts);
  }
  settings_->endArray();

  for (const FileFacts& facts : remembered) {
    const FileFacts now = FactsOf(facts.path);
    if (now.SameFileAs(facts)) {
      LoadChosen(facts.path.toStdString());
      continue;
    }
    // Not loaded: its label names it and says why, and a Download is refused until a file
    // loads into its images.
    const uint8_t images = ImagesOfFileName(facts.path);
    const std::string name = FileNameWithoutDirectory(facts.path.toStdString());
    const QString why = QString::fromLatin1(now.exists ? kChanged : kGone);
    for (int i = 0; i < 2; ++i) {
      const uint8_t bit = i == 0 ? kMcuImageBit : kQ9ImageBit;
      if (!(images & bit)) continue;
      (i == 0 ? store_.mcuLoadFailed : store_.q9LoadFailed) = true;
      failedNote_[i] = why;
      failedTip_[i] = facts.path + QStringLiteral(": ") + why;
    }
    // The label Load File would have written: Label2 for a ROM file, Label1 otherwise.
    const int label = images == kQ9ImageBit ? 2 : 1;
    (label == 2 ? store_.q9Label : store_.mcuLabel) = name;
    SetFileLabel(label, name);
    files_.Failed(images);
  }
  ShowFileLabelStates();
  RememberFiles();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!running_ && services_.loadFile && !LocalFiles(event->mimeData()).isEmpty())
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFiles(event->mimeData());
  if (running_ || files.isEmpty()) return;
  event->acceptProposedAction();
  for (const QString& file : files) RunGuarded([this, file] { LoadPath(file.toStdString()); });
}

}  // namespace q9::gui
