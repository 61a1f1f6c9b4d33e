// What the window remembers between sessions (the files of the set, the port last used, its
// size, the Details panel and the sound) and how it starts with what the command line gave.
#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <algorithm>

#include "gui/details_panel.h"
#include "gui/form1.h"

namespace q9::gui {
namespace {

constexpr const char* kPortKey = "port";
constexpr const char* kSizeKey = "size";
constexpr const char* kPositionKey = "position";
constexpr const char* kDetailsKey = "details";
constexpr const char* kSoundKey = "sound";

}  // namespace

void TForm1::Start(const FormStartup& startup) {
  settings_ = startup.settings;
  if (settings_) {
    const QSize size = settings_->value(QString::fromLatin1(kSizeKey)).toSize();
    if (size.isValid()) {
      resize(size);
      outerSizeSet_ = true;  // the size remembered is the window's own, without its frame
    }
    const QVariant position = settings_->value(QString::fromLatin1(kPositionKey));
    if (position.isValid()) move(position.toPoint());
    KeepOnScreen();
    // Both read before either is applied: applying one remembers both.
    const bool sound = settings_->value(QString::fromLatin1(kSoundKey), true).toBool();
    const bool details = settings_->value(QString::fromLatin1(kDetailsKey), false).toBool();
    SoundOnError->setChecked(sound);
    SetDetailsOpen(details);
  }

  if (!startup.files.empty()) {
    for (const std::string& file : startup.files) RunGuarded([this, &file] { LoadPath(file); });
  } else {
    RunGuarded([this] { RestoreFiles(); });
  }

  simulator_ = startup.simulator;
  if (!startup.port.empty()) {
    // Asked for by name: taken as it is, listed or typed.
    preferredPort_ = startup.port;
    portMissing_.clear();
    const int index = ComboBox1->findText(QString::fromStdString(startup.port));
    ComboBox1->setCurrentIndex(index);
    if (index < 0) ComboBox1->setEditText(QString::fromStdString(startup.port));
    ShowIdleText();
    return;
  }
  if (settings_) preferredPort_ = settings_->value(QString::fromLatin1(kPortKey)).toString().toStdString();
  ChooseListedPort();
}

void TForm1::RememberPort(const std::string& port) {
  preferredPort_ = port;
  if (settings_) settings_->setValue(QString::fromLatin1(kPortKey), QString::fromStdString(port));
}

void TForm1::RememberSize() {
  if (!settings_) return;
  settings_->setValue(QString::fromLatin1(kSizeKey), size());
  settings_->setValue(QString::fromLatin1(kPositionKey), pos());
}

void TForm1::KeepOnScreen() {
  // The screen the window's middle is on; a screen that has gone leaves the primary one.
  QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  const QSize frame = frameGeometry().size() - size();  // none before the window is shown
  QSize inner = size().boundedTo(room.size() - frame);
  inner = inner.expandedTo(minimumSize());
  if (inner != size()) resize(inner);
  const QSize outer = inner + frame;
  const int x = std::clamp(frameGeometry().x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width()));
  const int y = std::clamp(frameGeometry().y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height()));
  if (QPoint(x, y) != frameGeometry().topLeft()) move(x, y);
}

void TForm1::RememberToggles() {
  if (!settings_) return;
  settings_->setValue(QString::fromLatin1(kDetailsKey), !Details->isHidden());
  settings_->setValue(QString::fromLatin1(kSoundKey), SoundOnError->isChecked());
}

}  // namespace q9::gui
