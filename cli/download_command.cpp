// download: load a firmware set as Load File would and run the whole Download on one or
// more ports, or on built-in simulated machines, reporting as the window would, line by line
// (or as JSON). The Downloads themselves: cli/multi_download.h.
#include <memory>

#include "cli/commands.h"
#include "cli/download_options.h"
#include "cli/expected_chips.h"
#include "cli/multi_download.h"
#ifdef Q9_WITH_SIM
#include "sim/machine/machine_options.h"
#endif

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
constexpr const char* kSimulatedMachine = "Simulated machine";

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

}  // namespace

void AddDownloadCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<DownloadOptions>();
  auto* cmd = app.add_subcommand("download", "Write a firmware set into the machine");
  cmd->footer(DownloadFooter());
  // One value per use, so that the firmware files after it stay files.
  cmd->add_option("--port", options->ports, kPortHelp)
      ->type_name("PORT")
      ->required()
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("FILE", options->files, "firmware files, loaded in order")
      ->type_name("FILE")
      ->required();
  cmd->add_flag("-q,--quiet", options->quiet,
                "print the verdict lines alone (messages still go to standard error)");
  cmd->add_flag("--json", options->json,
                "print the status lines, messages and verdict as JSON (an array of one object "
                "per port when there are several)");
  cmd->add_flag("--verify", options->verify,
                "read the MCU image back after writing it and compare it");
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
  // A build without the simulated machine does not offer them.
  auto simOptions = std::make_shared<std::vector<CLI::Option*>>();
#ifdef Q9_WITH_SIM
  SimulationOptions& sim = options->sim;
  auto simOption = [&](CLI::Option* option) {
    simOptions->push_back(option);
    return option->group(kSimulatedMachine);
  };
  simOption(cmd->add_option("--sim-mcu", sim.mcu, "simulated MCU"))
      ->check(CLI::IsMember({"stm32", "gd32", "stm32v3"}));
  simOption(cmd->add_option("--sim-dtr", sim.dtr, "simulated reset wiring"))
      ->check(CLI::IsMember({"normal", "inverted"}));
  simOption(cmd->add_flag("--sim-protected", sim.readProtected, "simulated flash is read-protected"));
  simOption(cmd->add_flag("--sim-dead", sim.dead, "simulated MCU never answers"));
  simOption(cmd->add_option("--sim-nack-write", sim.nackWrite,
                            "refuse every Write Memory from the N-th on"))
      ->check(CLI::NonNegativeNumber);
  simOption(cmd->add_option("--sim-nack-write-once", sim.nackWriteOnce,
                            "refuse only the N-th Write Memory"))
      ->check(CLI::NonNegativeNumber);
  simOption(cmd->add_option("--sim-latency", sim.latencyMs, "USB adapter turnaround in ms"))
      ->check(CLI::Validator(q9::sim::LatencyProblem, "MS (0..1000)"));
  simOption(cmd->add_option("--sim-adapter", sim.adapter,
                            "USB adapter whose rates the line gets: ft232r, ft232h, cp2102, "
                            "cp2104, ch340 or pl2303 (default: any rate exactly)"))
      ->check(CLI::Validator(q9::sim::UsbAdapterProblem, "NAME"));
  simOption(cmd->add_option("--sim-board", sim.board, "chip set of the simulated board"))
      ->check(CLI::IsMember({"nine", "four"}));
  simOption(cmd->add_option("--sim-chips", sim.chips, "fitted chip positions, e.g. 1,2,3,4,6,7,8,9"));
  // One value per use, so that the firmware files after it stay files.
  simOption(cmd->add_option("--sim-chip-fault", sim.chipFaults,
                            "POS:KIND with KIND stuck (bit 3 of byte 0x100 reads 0), dead, "
                            "foreign, protected or slow (repeat for more faults)"))
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  simOption(cmd->add_option("--sim-crystal", sim.crystal, "whether the board has its crystal"))
      ->check(CLI::IsMember({"yes", "no"}));
  simOption(cmd->add_option("--sim-timing", sim.timing, "chip timings"))
      ->check(CLI::IsMember({"typical", "fast", "slow"}));
  simOption(cmd->add_option("--sim-dump", sim.dumpDir,
                            "write DIR/mcu-flash.bin and DIR/chip-N.bin for every fitted chip"));
  simOption(cmd->add_option("--sim-line-fault", sim.lineFaults,
                            "KIND@N: drop, flip (its lowest bit) or garbage (three noise bytes "
                            "before it) at byte N (from 0) of what the host sends; rx-drop, "
                            "rx-flip, rx-garbage on what the machine sends (repeat for more)"))
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(q9::sim::LineFaultProblem, "KIND@N"));
  simOption(cmd->add_option("--sim-unplug", sim.unplug,
                            "the USB adapter is pulled out at simulated second S"))
      ->check(CLI::Validator(q9::sim::SimSecondsProblem, "S"));
  simOption(cmd->add_option("--sim-power-cut", sim.powerCut,
                            "the machine loses its supply at simulated second S, for good or, "
                            "with S:OFF, for OFF seconds"))
      ->check(CLI::Validator(q9::sim::PowerCutProblem, "S[:OFF]"));
#endif
  cmd->callback([options, simOptions, &exitCode] {
    bool anySimulated = false;
    for (const auto& port : options->ports) anySimulated = anySimulated || port == kSimulatedPortName;
    if (!anySimulated) {
      for (const CLI::Option* option : *simOptions)
        if (option->count() > 0)
          throw CLI::ValidationError(option->get_name(), "only for the simulated machine (--port sim)");
    }
    exitCode = RunDownloads(*options);
  });
}

}  // namespace q9::cli
