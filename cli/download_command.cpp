// download: load a firmware set as Load File would and run the whole Download on one or
// more ports, or on built-in simulated machines, reporting as the window would, line by line
// (or as JSON). The Downloads themselves: cli/multi_download.h.
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/download_options.h"
#include "cli/expected_chips.h"
#include "cli/multi_download.h"
#include "cli/simulation_options.h"

namespace q9::cli {
namespace {

#ifdef Q9_WITH_SIM
constexpr const char* kPortHelp =
    "serial port (e.g. /dev/ttyUSB0, COM3, or a name from /dev/serial/by-id), or sim for a "
    "built-in simulated machine; repeat to Download into several machines at once";
constexpr const char* kThirdExample =
    "  q9flash download --port sim fw.hex q9.rom --sim-board four --sim-chips 1,2,3,4\n";
#else
constexpr const char* kPortHelp =
    "serial port (e.g. /dev/ttyUSB0, COM3, or a name from /dev/serial/by-id); repeat to "
    "Download into several machines at once";
constexpr const char* kThirdExample =
    "  q9flash download --port COM3 --trace support.txt fw.hex q9.rom\n";
#endif

constexpr const char* kProductionLine = "Production line";

std::string DownloadFooter() {
  return std::string(
             "Exit codes:\n"
             "  0    every machine ended OK!\n"
             "  1    a failure was shown: a file that did not load, a port that did not open, "
             "a machine that did not answer, ERROR!\n"
             "  2    the command line was not understood\n"
             "  130  stopped by Ctrl+C (SIGINT); 143 by SIGTERM, 129 by SIGHUP\n"
             "\n"
             "Examples:\n"
             "  q9flash download --port /dev/ttyUSB0 fw.hex q9.rom\n"
             "  q9flash download --port /dev/ttyUSB0 --port /dev/ttyUSB1 set.stb --verify "
             "--expect-chips 1,2,3,4 --log line.jsonl\n") +
         kThirdExample;
}

// A job is locked: its files and settings are the ones written, so none may be given beside
// it; without a job the files are needed.
void RefuseBesideJob(const CLI::App& cmd, const DownloadOptions& options) {
  if (options.jobFile.empty()) {
    if (options.files.empty()) throw CLI::RequiredError("FILE");
    return;
  }
  if (!options.files.empty())
    throw CLI::ValidationError("--job", "the job gives the files: leave out " + options.files[0]);
  for (const char* setting : {"--verify", "--protocol", "--baud", "--backup", "--expect-chips",
                              "--force-image", "--protect"})
    if (cmd.get_option(setting)->count() > 0)
      throw CLI::ValidationError("--job", std::string("the job gives the settings: leave out ") + setting);
}

}  // namespace

DownloadCommand AddDownloadOptions(CLI::App* cmd, bool portRequired) {
  auto options = std::make_shared<DownloadOptions>();
  // One value per use, so that the firmware files after it stay files.
  cmd->add_option("--port", options->ports, kPortHelp)
      ->type_name("PORT")
      ->required(portRequired)
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("FILE", options->files, "firmware files, loaded in order")
      ->type_name("FILE");
  cmd->add_option("--job", options->jobFile,
                  "Download the files with the settings of this job file (q9flash job create); "
                  "neither files nor those settings may be given beside it")
      ->type_name("JOB")
      ->group(kProductionLine);
  cmd->add_flag("-q,--quiet", options->quiet,
                "print the verdict lines alone (messages still go to standard error)");
  cmd->add_flag("--json", options->json,
                "print the status lines, messages and verdict as JSON (an array of one object "
                "per port when there are several)");
  cmd->add_flag("--verify", options->verify,
                "read the MCU image back after writing it and compare it");
  cmd->add_flag("--protect", options->protect,
                "read-protect the MCU's flash once the whole set is written and the MCU image "
                "read back (implies --verify); a protection the bootloader does not confirm is ERROR!");
  cmd->add_option("--protocol", options->protocol,
                  "how the Q9 flash goes to the flash tool: fast (a faster, checked line, falling "
                  "back to the original protocol when the flash tool does not offer it) or "
                  "original")
      ->check(CLI::IsMember({"fast", "original"}));
  cmd->add_option("--baud", options->maxBaud,
                  "the fastest rate the fast link may use, in bit/s (from 460800; default: the "
                  "fastest the adapter and the flash tool agree on)")
      ->type_name("BAUD")
      ->check(CLI::Range(460800u, 12'000'000u));
  cmd->add_option("--backup", options->backupDir,
                  "save what the Q9 flash holds over the range about to be erased into this "
                  "folder before erasing it, as q9-backup-UNIT.rom, UNIT the MCU's unique ID or, "
                  "where the MCU keeps it back, the port's name (a free name: UNIT-2, ... "
                  "when it is taken), with q9-backup-UNIT.chipN.rom beside it for each chip "
                  "position N that read otherwise; no copy, no erase (fast link only)")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory);
  cmd->add_option("--trace", options->traceFile,
                  "write every byte sent and received, with its time, direction and phase, "
                  "to this file, for the support desk")
      ->type_name("FILE");
  cmd->add_flag("--force-image", options->forceImage,
                "write an MCU image that does not start with a program for this MCU (its "
                "vectors placed elsewhere); the record says so");
  cmd->add_option("--expect-chips", options->expectChips,
                  "the chip positions this machine type has, e.g. 1,2,3,4: any other result "
                  "is ERROR!")
      ->check(CLI::Validator(ExpectedChipsProblem, "POSITIONS"))
      ->group(kProductionLine);
  cmd->add_option("--log", options->logFile,
                  "append one JSON line per machine and Download to this file")
      ->type_name("FILE")
      ->group(kProductionLine);
  // Every --sim-* option; they describe the simulated machine and mean nothing on a port.
  return {options, AddSimulationOptions(*cmd, options->sim), cmd};
}

void CheckDownloadOptions(const DownloadCommand& command) {
  const DownloadOptions& options = *command.options;
  RefuseBesideJob(*command.cmd, options);
  bool anySimulated = false;
  for (const auto& port : options.ports) anySimulated = anySimulated || port == kSimulatedPortName;
  if (!anySimulated) {
    for (const CLI::Option* option : *command.simOptions)
      if (option->count() > 0)
        throw CLI::ValidationError(option->get_name(), "only for the simulated machine (--port sim)");
  }
  if (!options.backupDir.empty() && options.protocol == "original")
    throw CLI::ValidationError("--backup", "the original protocol cannot read the chips: leave --protocol at fast");
}

void AddDownloadCommand(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("download", "Write a firmware set into the machine");
  cmd->footer(DownloadFooter());
  const DownloadCommand command = AddDownloadOptions(cmd, true);
  cmd->callback([command, &exitCode] {
    CheckDownloadOptions(command);
    exitCode = RunDownloads(*command.options);
  });
}

}  // namespace q9::cli
