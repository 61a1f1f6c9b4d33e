#pragma once
// q9updater's own command line: `--simulator`, `--port NAME`, `--help`, `--version`, and
// firmware files to load at once (the desktop's "Open With" passes them). Qt's options (-platform, -style)
// are taken by QApplication before.
#include <QStringList>
#include <string>
#include <vector>

namespace q9::gui {

struct WindowCommandLine {
  bool simulator = false;
  std::string port;                // the port to select; empty: the one remembered
  std::vector<std::string> files;  // UTF-8, in the order given
};

// --help and --version print and end the program with 0, before any window system is
// opened (they work without a display). Call before QApplication exists.
void AnswerHelpOrVersion(int argc, char** argv);

// The options, once QApplication has taken its own. An unknown option prints why and ends
// the program with 2.
WindowCommandLine ReadWindowCommandLine(const QStringList& arguments);

}  // namespace q9::gui
