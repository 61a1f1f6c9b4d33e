// q9updater: the technician's window.
//   q9updater [--simulator] [--port NAME] [FILE...]
// `--simulator` adds the port "sim", the built-in simulated Q9 machine, so that the window
// can be tried without hardware. FILEs are loaded in order as Load File would (a file
// manager's Open With passes them so), in place of the set remembered from last time;
// `--port` selects that port (for a station's desktop shortcut).
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <exception>

#include "app/gui/form1.h"
#include "app/gui/form_services.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q9updater"));
  QApplication::setOrganizationName(QStringLiteral("q9updater"));
  try {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Q9 firmware updater"));
    parser.addHelpOption();
    const QCommandLineOption simulatorOption(
        QStringLiteral("simulator"), QStringLiteral("Offer the simulated Q9 machine as port sim."));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Select this port."),
                                        QStringLiteral("NAME"));
    parser.addOption(simulatorOption);
    parser.addOption(portOption);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Firmware files to load, in order."),
                                 QStringLiteral("[FILE...]"));
    parser.process(app);

    q9::gui::FormStartup startup;
    startup.simulator = parser.isSet(simulatorOption);
    startup.port = parser.value(portOption).toStdString();
    for (const QString& file : parser.positionalArguments())
      startup.files.push_back(file.toStdString());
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
