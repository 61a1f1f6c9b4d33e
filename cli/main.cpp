// q9flash: the updater's commands from a shell.
#include <CLI/CLI.hpp>

#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"q9flash - firmware updater for the Q9 machine"};
  app.require_subcommand(1);
  int exitCode = 0;
  q9::cli::AddFileCommands(app, exitCode);
  q9::cli::AddPortCommands(app, exitCode);
  q9::cli::AddDownloadCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  return exitCode;
}
