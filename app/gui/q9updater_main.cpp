// q9updater: the technician's window. `--simulator` adds the port "sim", the built-in
// simulated Q9 machine, so that the window can be tried without hardware.
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <exception>

#include "app/gui/form1.h"
#include "app/gui/form_services.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q9updater"));
  try {
    const bool simulator = QApplication::arguments().contains(QStringLiteral("--simulator"));
    q9::gui::TForm1 form(q9::gui::ProgramServices(simulator));
    q9::gui::Form1 = &form;
    form.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("q9updater"), QString::fromLocal8Bit(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, QStringLiteral("q9updater"), QString());
  }
  return 0;
}
