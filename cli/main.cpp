// q9flash: the updater's commands from a shell.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/version.h"
#include "cli/commands.h"
#include "app/json_output.h"
#include "cli/suggestions.h"

namespace {

// Whether the command line asks for JSON, before it has been understood: a usage error
// must answer in the form asked for.
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--json") return true;
  }
  return false;
}

// What every command ends with, and where to begin; each command's --help has its own. The
// examples start with "$ ": the man page and completion take an indented word after
// "Subcommands:" for a command.
constexpr const char* kFooter =
    "Exit codes:\n"
    "  0    every machine ended OK! (check: every machine answered)\n"
    "  1    a failure was shown: a file that did not load, a port that did not open, a "
    "machine that did not answer, ERROR!\n"
    "  2    the command line was not understood\n"
    "  130  stopped by Ctrl+C (SIGINT); 143 by SIGTERM, 129 by SIGHUP\n"
    "\n"
    "Examples:\n"
#ifdef Q9_WITH_SIM
    "  $ q9flash download --port sim fw.hex q9.rom\n"
#endif
    "  $ q9flash download --port /dev/ttyUSB0 fw.hex q9.rom --log line.jsonl\n"
    "  $ q9flash check --port /dev/ttyUSB0\n"
    "\n"
    "q9flash COMMAND --help tells each command's options.\n";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"q9flash - firmware updater for the Q9 machine"};
  app.set_version_flag("--version", std::string("q9flash ") + q9::BuildVersion());
  app.require_subcommand(1);
  int exitCode = 0;
  q9::cli::AddFileCommands(app, exitCode);
  q9::cli::AddPortCommands(app, exitCode);
  q9::cli::AddDownloadCommand(app, exitCode);
  q9::cli::AddStationCommand(app, exitCode);
  q9::cli::AddReadQ9Command(app, exitCode);
  q9::cli::AddCheckCommand(app, exitCode);
  q9::cli::AddLogCommands(app, exitCode);
  q9::cli::AddJobCommands(app, exitCode);
  app.footer(kFooter);  // after the commands: they would take it over as their own
  const bool json = WantsJson(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::string suggestion;
    if (e.get_exit_code() != 0)
      suggestion = q9::cli::SuggestionFor(app, std::vector<std::string>(argv + 1, argv + argc));
    if (e.get_exit_code() == 0 || (!json && suggestion.empty())) {
      const int rc = app.exit(e);  // --help and --version print and end here with 0
      return rc == 0 ? 0 : 2;
    }
    if (!json) {
      std::cerr << "q9flash: " << suggestion << "\nRun with --help for more information.\n";
      return 2;
    }
    std::cout << q9::UsageErrorJson(suggestion.empty() ? e.what() : suggestion) << "\n";
    return 2;
  } catch (const std::exception& e) {
    // Nothing should get here; if something does, say so rather than abort.
    if (json)
      std::cout << q9::DumpJson({{"error", e.what()}}) << "\n";
    else
      std::cerr << "q9flash: " << e.what() << "\n";
    return 1;
  }
  return exitCode;
}
