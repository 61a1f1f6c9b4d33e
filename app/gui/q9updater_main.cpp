// q9updater: the technician's window. `--simulator` adds the port "sim", the built-in
// simulated Q9 machine, so that the window can be tried without hardware; files named on
// the command line are loaded as Load File would.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/gui/form1.h"
#include "app/gui/form_services.h"
#include "app/gui/window_command_line.h"

int main(int argc, char** argv) {
  q9::gui::AnswerHelpOrVersion(argc, argv);
  QApplication app(argc, argv);
  const q9::gui::WindowCommandLine args = q9::gui::ReadWindowCommandLine(QApplication::arguments());
  try {
    q9::gui::TForm1 form(q9::gui::ProgramServices(args.simulator));
    q9::gui::Form1 = &form;
    form.show();
    for (const std::string& file : args.files) {
      try {
        form.OpenFile(file);  // as Load File: a file that fails says why, the next one loads
      } catch (const std::exception& e) {
        form.ShowMessage(e.what());
      }
    }
    QApplication::exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("q9updater"), QString::fromLocal8Bit(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, QStringLiteral("q9updater"), QString());
  }
  return 0;
}
