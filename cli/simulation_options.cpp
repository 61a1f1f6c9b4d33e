#include "cli/simulation_options.h"

#ifdef Q9_WITH_SIM
#include "sim/machine/machine_options.h"
#endif

namespace q9::cli {
namespace {

[[maybe_unused]] constexpr const char* kSimulatedMachine = "Simulated machine";

}  // namespace

std::shared_ptr<std::vector<CLI::Option*>> AddSimulationOptions(CLI::App& cmd, SimulationOptions& sim) {
  auto simOptions = std::make_shared<std::vector<CLI::Option*>>();
#ifdef Q9_WITH_SIM
  auto simOption = [&](CLI::Option* option) {
    simOptions->push_back(option);
    return option->group(kSimulatedMachine);
  };
  simOption(cmd.add_option("--sim-mcu", sim.mcu, "simulated MCU"))
      ->check(CLI::IsMember({"stm32", "gd32", "stm32v3"}));
  simOption(cmd.add_option("--sim-dtr", sim.dtr, "simulated reset wiring"))
      ->check(CLI::IsMember({"normal", "inverted"}));
  simOption(cmd.add_flag("--sim-protected", sim.readProtected, "simulated flash is read-protected"));
  simOption(cmd.add_flag("--sim-dead", sim.dead, "simulated MCU never answers"));
  simOption(cmd.add_option("--sim-nack-write", sim.nackWrite,
                            "refuse every Write Memory from the N-th on"))
      ->check(CLI::NonNegativeNumber);
  simOption(cmd.add_option("--sim-nack-write-once", sim.nackWriteOnce,
                            "refuse only the N-th Write Memory"))
      ->check(CLI::NonNegativeNumber);
  simOption(cmd.add_option("--sim-latency", sim.latencyMs, "USB adapter turnaround in ms"))
      ->check(CLI::Validator(q9::sim::LatencyProblem, "MS (0..1000)"));
  simOption(cmd.add_option("--sim-adapter", sim.adapter,
                            "USB adapter whose rates the line gets: ft232r, ft232h, cp2102, "
                            "cp2104, ch340 or pl2303 (default: any rate exactly)"))
      ->check(CLI::Validator(q9::sim::UsbAdapterProblem, "NAME"));
  simOption(cmd.add_option("--sim-board", sim.board, "chip set of the simulated board"))
      ->check(CLI::IsMember({"nine", "four"}));
  simOption(cmd.add_option("--sim-chips", sim.chips, "fitted chip positions, e.g. 1,2,3,4,6,7,8,9"));
  // One value per use, so that the firmware files after it stay files.
  simOption(cmd.add_option("--sim-chip-fault", sim.chipFaults,
                            "POS:KIND with KIND stuck (bit 3 of byte 0x100 reads 0), dead, "
                            "foreign, protected or slow (repeat for more faults)"))
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  simOption(cmd.add_option("--sim-crystal", sim.crystal, "whether the board has its crystal"))
      ->check(CLI::IsMember({"yes", "no"}));
  simOption(cmd.add_option("--sim-timing", sim.timing, "chip timings"))
      ->check(CLI::IsMember({"typical", "fast", "slow"}));
  simOption(cmd.add_option("--sim-dump", sim.dumpDir,
                            "write DIR/mcu-flash.bin and DIR/chip-N.bin for every fitted chip"));
  simOption(cmd.add_option("--sim-line-fault", sim.lineFaults,
                            "KIND@N: drop, flip (its lowest bit) or garbage (three noise bytes "
                            "before it) at byte N (from 0) of what the host sends; rx-drop, "
                            "rx-flip, rx-garbage on what the machine sends (repeat for more)"))
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(q9::sim::LineFaultProblem, "KIND@N"));
  simOption(cmd.add_option("--sim-unique-id", sim.uniqueId,
                            "the simulated MCU's unique ID, 24 hex digits (default: one of its own)"))
      ->check(CLI::Validator(q9::sim::UniqueIdProblem, "HEX"));
  simOption(cmd.add_option("--sim-visits", sim.visits,
                            "machines that come and go on the adapter, each ARRIVE-LEAVE in simulated "
                            "seconds (the last may stay: ARRIVE), e.g. 0-30,35-65,70; each is another "
                            "unit with its own unique ID"))
      ->check(CLI::Validator(q9::sim::UnitVisitsProblem, "VISITS"));
  simOption(cmd.add_option("--sim-unplug", sim.unplug,
                            "the USB adapter is pulled out at simulated second S"))
      ->check(CLI::Validator(q9::sim::SimSecondsProblem, "S"));
  simOption(cmd.add_option("--sim-power-cut", sim.powerCut,
                            "the machine loses its supply at simulated second S, for good or, "
                            "with S:OFF, for OFF seconds"))
      ->check(CLI::Validator(q9::sim::PowerCutProblem, "S[:OFF]"));
#else
  (void)cmd;
  (void)sim;
#endif
  return simOptions;
}

}  // namespace q9::cli
