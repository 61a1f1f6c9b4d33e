// download: load a firmware set as Load File would and write its MCU image through the
// ROM bootloader, reporting as the window would, line by line.
#include <iostream>
#include <memory>
#include <span>

#include "cli/commands.h"
#include "cli/download_port.h"
#include "cli/terminal_ui.h"
#include "images/load_file.h"
#include "serial/program_mcu.h"

namespace q9::cli {
namespace {

struct DownloadOptions {
  std::string port;
  std::vector<std::string> files;
  SimulationOptions sim;
};

int RunDownload(const DownloadOptions& options) {
  std::unique_ptr<DownloadTarget> target =
      options.port == "sim" ? MakeSimulatedTarget(options.sim) : MakeSystemTarget();
  if (!target) {
    std::cerr << "this q9flash has no simulated machine\n";
    return 2;
  }
  TerminalUi ui;
  auto store = std::make_unique<ImageStore>();
  for (const auto& file : options.files) LoadChosenFile(*store, ui, file);

  for (int line = 1; line <= 3; ++line) ui.SetStatusLine(line, "");
  LinkState link;
  PhaseContext ctx{ui, target->Ports(), target->TargetClock(), link, options.port};
  const std::span<const uint8_t> image(store->mcuImage.data(), store->McuLength);
  const int result = ProgramMcu(ctx, image, "Write STM32...", 2);
  if (result == 0) {
    // The Q9 flash half is not part of this command: a set with a Q9 image is not confirmed.
    ui.SetStatusLine(3, store->Q9Length == 0 ? "OK!" : "ERROR!");
  } else if (target->LastOpenError() == OpenError::PermissionDenied) {
    std::cout << "hint: your user may not use this port; add it to the dialout group "
                 "(sudo usermod -aG dialout $USER) and log in again\n";
  }
  target->Finish();
  const std::string& verdict = ui.Line(3);
  return verdict.size() >= 3 && verdict.compare(verdict.size() - 3, 3, "OK!") == 0 ? 0 : 1;
}

}  // namespace

void AddDownloadCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<DownloadOptions>();
  auto* cmd = app.add_subcommand("download", "Write a firmware set's MCU image into the machine");
  cmd->add_option("--port", options->port, "serial port (e.g. /dev/ttyUSB0, COM3), or sim")
      ->required();
  cmd->add_option("FILE", options->files, "firmware files, loaded in order")->required();
  cmd->add_option("--sim-mcu", options->sim.mcu, "simulated MCU")
      ->check(CLI::IsMember({"stm32", "gd32", "stm32v3"}));
  cmd->add_option("--sim-dtr", options->sim.dtr, "simulated reset wiring")
      ->check(CLI::IsMember({"normal", "inverted"}));
  cmd->add_flag("--sim-protected", options->sim.readProtected, "simulated flash is read-protected");
  cmd->add_flag("--sim-dead", options->sim.dead, "simulated MCU never answers");
  cmd->add_option("--sim-nack-write", options->sim.nackWrite,
                  "refuse every Write Memory from the N-th on")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--sim-nack-write-once", options->sim.nackWriteOnce,
                  "refuse only the N-th Write Memory")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--sim-latency", options->sim.latencyMs, "USB adapter turnaround in ms")
      ->check(CLI::Range(0.0, 1000.0));
  cmd->add_option("--sim-dump", options->sim.dumpDir, "write the MCU flash as DIR/mcu-flash.bin");
  cmd->callback([options, &exitCode] { exitCode = RunDownload(*options); });
}

}  // namespace q9::cli
