// q9updater: the technician's window.
//   q9updater [--simulator] [--port NAME] [FILE...]
// `--simulator` adds the port "sim", the built-in simulated Q9 machine, so that the window
// can be tried without hardware. FILEs are loaded in order as Load File would (a file
// manager's Open With passes them so), in place of the set remembered from last time;
// `--port` selects that port (for a station's desktop shortcut).
#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <exception>

#include "gui/form1.h"
#include "gui/form_services.h"
#include "gui/window_command_line.h"

int main(int argc, char** argv) {
  q9::gui::AnswerHelpOrVersion(argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q9updater"));
  QApplication::setOrganizationName(QStringLiteral("q9updater"));
  try {
    const q9::gui::WindowCommandLine args =
        q9::gui::ReadWindowCommandLine(QApplication::arguments());
    q9::gui::FormStartup startup;
    startup.simulator = args.simulator;
    startup.port = args.port;
    startup.files = args.files;
    // An INI file on every platform, so that a technician can read and copy it.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QApplication::organizationName(),
                       QApplication::applicationName());
    startup.settings = &settings;

    q9::gui::TForm1 form(q9::gui::ProgramServices(startup.simulator));
    q9::gui::Form1 = &form;
    form.Start(startup);
    form.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("q9updater"), QString::fromLocal8Bit(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, QStringLiteral("q9updater"), QString());
  }
  return 0;
}
