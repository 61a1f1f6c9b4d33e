#include "app/gui/link_backend.h"

#if defined(Q9_WITH_SIM)
#include "sim/machine/machine.h"
#endif

namespace q9::gui {

#if defined(Q9_WITH_SIM)
namespace {

// One machine for the whole session: what a Download wrote stays in it for the next.
class SimulatedMachine : public LinkBackend {
 public:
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
