#include "app/gui/link_backend.h"

#if defined(Q9_WITH_SIM)
#include "sim/emu/emulated_mcu.h"
#include "sim/machine/machine.h"
#endif

namespace q9::gui {

#if defined(Q9_WITH_SIM)
namespace {

// One machine for the whole session: what a Download wrote into its MCU flash stays there
// for the next. Whatever the bootloader starts runs on the emulated MCU of a board with
// all nine chips fitted.
class SimulatedMachine : public LinkBackend {
 public:
  SimulatedMachine() {
    machine_.SetProgramFactory([](std::span<uint8_t> flash) {
      const auto board = sim::BoardConfig::With(sim::BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
      return std::make_unique<sim::EmulatedMcu>(flash, board);
    });
  }
  PortOpener& Ports() override { return machine_.Ports(); }
  Clock& Time() override { return machine_.VirtualClock(); }

 private:
  sim::Machine machine_;
};

}  // namespace

std::unique_ptr<LinkBackend> MakeSimulatedMachine() { return std::make_unique<SimulatedMachine>(); }
#else
std::unique_ptr<LinkBackend> MakeSimulatedMachine() { return nullptr; }
#endif

}  // namespace q9::gui
