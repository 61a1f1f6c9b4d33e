#include "gui/window_command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/version.h"

namespace q9::gui {
namespace {

struct Parser {
  QCommandLineParser parser;
  QCommandLineOption help = parser.addHelpOption();
  QCommandLineOption version = parser.addVersionOption();
  QCommandLineOption simulator{
      QStringLiteral("simulator"),
      QStringLiteral("Add the port \"sim\", a simulated Q9 machine, to the port list.")};
  QCommandLineOption port{QStringLiteral("port"),
                          QStringLiteral("Select this port (a station's desktop shortcut)."),
                          QStringLiteral("NAME")};

  Parser() {
    parser.setApplicationDescription(QStringLiteral("The Q9 machine's firmware updater."));
    parser.addOption(simulator);
    parser.addOption(port);
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Firmware files to load: .hex, .bin, .rom, .stb."),
                                 QStringLiteral("[FILE...]"));
  }

  // Ends the program when --help or --version was given.
  void Answer() {
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) parser.showHelp(0);
    if (parser.isSet(version)) parser.showVersion();
  }
};

void NameTheProgram() {
  QCoreApplication::setApplicationName(QStringLiteral("q9updater"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildVersion()));
}

}  // namespace

void AnswerHelpOrVersion(int argc, char** argv) {
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    asked = asked || arg == "--help" || arg == "--help-all" || arg == "-h" || arg == "-?" ||
            arg == "--version" || arg == "-v";
  }
  if (!asked) return;
  QCoreApplication core(argc, argv);
  NameTheProgram();
  Parser p;
  (void)p.parser.parse(QCoreApplication::arguments());  // Qt's own options are not known here
  p.Answer();
}

WindowCommandLine ReadWindowCommandLine(const QStringList& arguments) {
  NameTheProgram();
  Parser p;
  if (!p.parser.parse(arguments)) {
    std::fprintf(stderr, "q9updater: %s\n", qPrintable(p.parser.errorText()));
    std::exit(2);
  }
  p.Answer();
  WindowCommandLine out;
  out.simulator = p.parser.isSet(p.simulator);
  out.port = p.parser.value(p.port).toStdString();
  for (const QString& file : p.parser.positionalArguments()) out.files.push_back(file.toStdString());
  return out;
}

}  // namespace q9::gui
