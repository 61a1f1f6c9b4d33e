#pragma once
// Each group of q9flash subcommands registers itself here. A command's callback stores the
// process exit status in `exitCode`: 0 success, 1 failure shown to the user, 2 usage error.
#include <CLI/CLI.hpp>

namespace q9::cli {

void AddFileCommands(CLI::App& app, int& exitCode);      // info, export, pack
void AddPortCommands(CLI::App& app, int& exitCode);      // ports
void AddDownloadCommand(CLI::App& app, int& exitCode);   // download
void AddReadQ9Command(CLI::App& app, int& exitCode);     // read-q9
void AddCheckCommand(CLI::App& app, int& exitCode);      // check
void AddLogCommands(CLI::App& app, int& exitCode);       // log-summary
void AddJobCommands(CLI::App& app, int& exitCode);       // job create, show, check

}  // namespace q9::cli
