#pragma once
// Each group of q9flash subcommands registers itself here. A command's callback stores the
// process exit status in `exitCode`: 0 success, 1 failure shown to the user, 2 usage error.
#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "cli/download_options.h"

namespace q9::cli {

void AddFileCommands(CLI::App& app, int& exitCode);      // info, export, pack
void AddPortCommands(CLI::App& app, int& exitCode);      // ports
void AddDownloadCommand(CLI::App& app, int& exitCode);   // download
void AddStationCommand(CLI::App& app, int& exitCode);    // station

// The options `download` and `station` share, added to `cmd`, and their check after parsing
// (files or a job, and nothing a job locks beside it; --sim-* only with --port sim; --backup
// only on the fast protocol).
struct DownloadCommand {
  std::shared_ptr<DownloadOptions> options;
  std::shared_ptr<std::vector<CLI::Option*>> simOptions;
  CLI::App* cmd = nullptr;
};
DownloadCommand AddDownloadOptions(CLI::App* cmd, bool portRequired);
void CheckDownloadOptions(const DownloadCommand& command);
void AddReadQ9Command(CLI::App& app, int& exitCode);     // read-q9
void AddCheckCommand(CLI::App& app, int& exitCode);      // check
void AddLogCommands(CLI::App& app, int& exitCode);       // log-summary
void AddJobCommands(CLI::App& app, int& exitCode);       // job create, show, check

}  // namespace q9::cli
