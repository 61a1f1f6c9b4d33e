// download: load a firmware set as Load File would and run the whole Download on a port or
// on the built-in simulated machine, reporting as the window would, line by line (or as one
// JSON object).
#include <cstdio>
#include <iostream>
#include <memory>
#include <span>

#include "app/download_command.h"
#include "cli/commands.h"
#include "cli/download_port.h"
#include "cli/download_report.h"
#include "cli/terminal_ui.h"
#include "images/load_file.h"
#ifdef Q9_WITH_SIM
#include "sim/machine/machine_options.h"
#endif
#ifdef Q9_WITH_FLASHTOOL
#include "flashtool/flash_tool_image.h"
#endif

namespace q9::cli {
namespace {

struct DownloadOptions {
  std::string port;
  std::vector<std::string> files;
  bool json = false;
  SimulationOptions sim;
};

#ifdef Q9_WITH_SIM
constexpr bool kWithSimulator = true;
constexpr const char* kPortHelp =
    "serial port (e.g. /dev/ttyUSB0, COM3), or sim for the built-in simulated machine";
#else
constexpr bool kWithSimulator = false;  // "sim" is then a port name like any other
constexpr const char* kPortHelp = "serial port (e.g. /dev/ttyUSB0, COM3)";
#endif

std::span<const uint8_t> CarriedFlashTool() {
#ifdef Q9_WITH_FLASHTOOL
  return FlashToolImage();
#else
  return {};
#endif
}

int RunDownloadCommand(const DownloadOptions& options) {
  std::unique_ptr<DownloadTarget> target;
  if (kWithSimulator && options.port == "sim") {
    std::string error;
    target = MakeSimulatedTarget(options.sim, &error);
    if (!target) throw CLI::ValidationError("simulated machine", error);
  } else {
    target = MakeSystemTarget();
  }

  TerminalUi terminal;
  DownloadReport report(target->TargetClock());
  Ui& ui = options.json ? static_cast<Ui&>(report) : static_cast<Ui&>(terminal);
  auto store = std::make_unique<ImageStore>();
  // All or nothing: a set with a file that did not load is not the set that was asked for,
  // so nothing of it goes near the machine.
  for (const auto& file : options.files) {
    if (!LoadChosenFile(*store, ui, file)) {
      if (options.json) std::cout << report.ToJson(Verdict::None, std::nullopt) << "\n";
      return 1;
    }
  }

  LinkState link;
  PhaseContext ctx{ui, target->Ports(), target->TargetClock(), link, options.port};
  report.BeginDownload();
  const DownloadOutcome outcome = RunDownload(*store, ctx, CarriedFlashTool());

  if (target->LastOpenError() == OpenError::PermissionDenied && !options.json) {
    std::cout << "hint: your user may not use this port; add it to the dialout group "
                 "(sudo usermod -aG dialout $USER) and log in again\n";
  }
  std::string dumpError;
  const bool dumped = target->Dump(&dumpError);
  const auto seconds = target->SimulatedSeconds();
  if (options.json) {
    std::cout << report.ToJson(outcome.verdict, seconds, dumpError) << "\n";
  } else if (seconds) {
    std::printf("simulated time: %.3f s\n", *seconds);
  }
  if (!dumped) {
    if (!options.json) std::cerr << "q9flash: " << dumpError << "\n";
    return 1;
  }
  return outcome.verdict == Verdict::Ok ? 0 : 1;
}

}  // namespace

void AddDownloadCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<DownloadOptions>();
  auto* cmd = app.add_subcommand("download", "Write a firmware set into the machine");
  cmd->add_option("--port", options->port, kPortHelp)->required();
  cmd->add_option("FILE", options->files, "firmware files, loaded in order")->required();
  cmd->add_flag("--json", options->json, "print the status lines, messages and verdict as JSON");
  // Every --sim-* option; they describe the simulated machine and mean nothing on a port.
  // A build without the simulated machine does not offer them.
  auto simOptions = std::make_shared<std::vector<CLI::Option*>>();
#ifdef Q9_WITH_SIM
  SimulationOptions& sim = options->sim;
  auto simOption = [&](CLI::Option* option) {
    simOptions->push_back(option);
    return option;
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
    if (options->port != "sim") {
      for (const CLI::Option* option : *simOptions)
        if (option->count() > 0)
          throw CLI::ValidationError(option->get_name(), "only for the simulated machine (--port sim)");
    }
    exitCode = RunDownloadCommand(*options);
  });
}

}  // namespace q9::cli
