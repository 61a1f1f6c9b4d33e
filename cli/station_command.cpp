// station: a production station on each adapter given: it waits for a machine, Downloads the
// firmware set into it once, shows the verdict and the counters, and waits for the machine
// to be taken away before it writes the next. The running: cli/station_run.h.
#include <memory>

#include "cli/commands.h"
#include "cli/multi_download.h"

namespace q9::cli {

void AddStationCommand(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("station", "Write each machine that is connected, once, and count them");
  cmd->footer(
      "Exit codes:\n"
      "  0    every machine written ended OK!\n"
      "  1    a machine ended otherwise, or the counters cannot be used\n"
      "  2    the command line was not understood\n"
      "  130  stopped by Ctrl+C (SIGINT); 143 by SIGTERM, 129 by SIGHUP\n"
      "\n"
      "Examples:\n"
      "  q9flash station --port-serial A50285BI --log line.jsonl fw.hex q9.rom\n"
      "  q9flash station --port-serial A50285BI --port-serial A50285BJ set.stb\n");
  const DownloadCommand command = AddDownloadOptions(cmd, false);
  StationOptions& station = command.options->station;
  station.on = true;
  cmd->add_option("--port-serial", station.portSerials,
                  "the adapter by its USB serial number (as `ports --long` shows it); a station "
                  "waits for its own adapter and never takes another port; repeat for more stations")
      ->type_name("SERIAL")
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--units", station.units, "end after this many Downloads per station (default: until stopped)")
      ->type_name("N");
  cmd->add_option("--counters", station.countersFile,
                  "the file the pass, fail and stopped counters are kept in, per station")
      ->type_name("FILE")
      ->capture_default_str();
  cmd->add_option("--poll-ms", station.pollMs, "how often the station looks for a machine while it waits")
      ->type_name("MS")
      ->check(CLI::Range(100u, 60000u))
      ->capture_default_str();
  cmd->callback([command, &exitCode] {
    if (command.options->ports.empty() && command.options->station.portSerials.empty())
      throw CLI::RequiredError("--port or --port-serial");
    CheckDownloadOptions(command);
    exitCode = RunDownloads(*command.options);
  });
}

}  // namespace q9::cli
