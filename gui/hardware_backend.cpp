#include "gui/link_backend.h"
#include "serial/system_port.h"

namespace q9::gui {
namespace {

class HardwareBackend : public LinkBackend {
 public:
  PortOpener& Ports() override { return *ports_; }
  Clock& Time() override { return *clock_; }

 private:
  std::unique_ptr<PortOpener> ports_ = MakeSystemPortOpener();
  std::unique_ptr<Clock> clock_ = MakeSystemClock();
};

}  // namespace

std::unique_ptr<LinkBackend> MakeHardwareBackend() { return std::make_unique<HardwareBackend>(); }

}  // namespace q9::gui
