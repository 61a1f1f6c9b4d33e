// The window's keys: Ctrl+O for Load File, F5 and Ctrl+D for Download (a foot switch that
// sends a key can drive a line), Esc for Stop, Ctrl+K for Check machine, and Alt+F / Alt+A for the menus. The menu
// captions stay as the form has them, so the mnemonics are keys of the window, and an Alt
// key never types its letter into the port box.
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include "gui/form1.h"

namespace q9::gui {

void TForm1::BuildKeys() {
  LoadFile2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  auto add = [this](QKeySequence key, auto slot) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, this, slot);
  };
  add(QKeySequence(Qt::Key_F5), [this] { RunHandler(&TForm1::Button2Click); });
  add(QKeySequence(Qt::CTRL | Qt::Key_D), [this] { RunHandler(&TForm1::Button2Click); });
  add(QKeySequence(Qt::Key_Escape), [this] { StopDownload(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_K), [this] { RunHandler(&TForm1::CheckMachineClick); });
  add(QKeySequence(Qt::ALT | Qt::Key_F),
      [this] { MainMenu1->setActiveAction(LoadFile1->menuAction()); });
  add(QKeySequence(Qt::ALT | Qt::Key_A), [this] { About1->trigger(); });

  LoadFile1->installEventFilter(this);
  ComboBox1->installEventFilter(this);
  ComboBox1->lineEdit()->installEventFilter(this);
  // A file dropped on the port box loads, as anywhere else on the window.
  ComboBox1->lineEdit()->setAcceptDrops(false);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  const bool portBox = watched == ComboBox1 || watched == ComboBox1->lineEdit();
  if (portBox && FilterPortBoxChange(event)) return true;
  if (event->type() == QEvent::KeyPress) {
    if (watched == LoadFile1) return FilterMenuKey(event);
    if (watched == ComboBox1->lineEdit()) return FilterPortBoxKey(event);
  }
  return QMainWindow::eventFilter(watched, event);
}

// The port changes only on a choice the user sees: from the open list or by typing. Alt+Down
// and F4 still open the list.
bool TForm1::FilterPortBoxChange(QEvent* event) {
  if (event->type() == QEvent::Wheel) return true;
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & Qt::AltModifier) return false;
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default: return false;
  }
}

// In the open File menu, L, S and E choose Load File, Save as and Exit.
bool TForm1::FilterMenuKey(QEvent* event) {
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & ~(Qt::AltModifier | Qt::KeypadModifier)) return false;
  QAction* chosen = key->key() == Qt::Key_L   ? LoadFile2
                    : key->key() == Qt::Key_S ? Saveas1
                    : key->key() == Qt::Key_E ? Exit1
                                              : nullptr;
  if (!chosen || !chosen->isEnabled()) return false;
  // Chosen as Return chooses it, so that the menu bar lets the keyboard go as well.
  LoadFile1->setActiveAction(chosen);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(LoadFile1, &enter);
  return true;
}

// Alt with a letter is a key of the window, never text for the port box. Ctrl+Alt (AltGr
// on many keyboards) still types.
bool TForm1::FilterPortBoxKey(QEvent* event) {
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  return mods == Qt::AltModifier && !key->text().isEmpty() && key->text().at(0).isPrint();
}

}  // namespace q9::gui
