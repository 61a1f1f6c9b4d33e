#include "gui/link_backend.h"

#if defined(Q9_WITH_SIM)
#include "sim/simulated_q9.h"
#endif

namespace q9::gui {

#if defined(Q9_WITH_SIM)
namespace {

// One machine for the whole session: what a Download wrote into its MCU flash and chips
// stays there for the next. The board carries all nine chips.
class SimulatedMachine : public LinkBackend {
 public:
  PortOpener& Ports() override { return machine_.Ports(); }
  Clock& Time() override { return machine_.VirtualClock(); }

 private:
  sim::SimulatedQ9 machine_;
};

}  // namespace

std::unique_ptr<LinkBackend> MakeSimulatedMachine() { return std::make_unique<SimulatedMachine>(); }
#else
std::unique_ptr<LinkBackend> MakeSimulatedMachine() { return nullptr; }
#endif

}  // namespace q9::gui
