#pragma once
// A production station: it waits for a machine on its adapter, Downloads into it once, and
// waits for that machine to go before it arms again, so that one unit is never written
// twice in a row. GUI-free: q9flash's `station` and the window drive it alike, each with
// its own way to Download and its own way to show what happens.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/download_command.h"
#include "serial/download_checks.h"
#include "serial/link_state.h"
#include "serial/serial_port.h"
#include "serial/stop_request.h"

namespace q9 {

// What a look at the adapter found: whether its port opened, whether a bootloader answered,
// and which unit it is where the MCU tells its unique ID.
struct UnitSighting {
  bool opened = false;
  bool answered = false;
  std::optional<McuUniqueId> id;
};

// Looks for a machine at `port` and leaves it running its own program: a short reset into
// the bootloader and one sync with each reset wiring (the one that answered last first),
// the unique ID, and a reset into the MCU's program. Bounded: about 0.2 s when nothing
// answers.
UnitSighting LookForUnit(PortOpener& ports, Clock& clock, LinkState& link, const std::string& port,
                         const StopRequest* stop);

// What the station is doing, for its face. Each is told when it begins, not at every look.
class StationWatch {
 public:
  virtual ~StationWatch() = default;
  virtual void AdapterMissing() {}
  virtual void WaitingForUnit() {}
  virtual void WaitingForRemoval(const std::optional<McuUniqueId>& /*unit*/) {}
  virtual void UnitFound(const std::optional<McuUniqueId>& /*unit*/) {}
};

struct StationPlan {
  // The adapter's port as the system names it now; none while the adapter is absent (a
  // station bound to a serial number never takes another port).
  std::function<std::optional<std::string>()> port;
  // One Download into the machine at the port; its verdict.
  std::function<Verdict(const std::string& port)> download;
  // How a unit is looked for (LookForUnit; tests put their own).
  std::function<UnitSighting(const std::string& port)> look;
  uint32_t pollMs = 1000;  // between looks while waiting
  unsigned units = 0;      // Downloads before the station ends by itself; 0: until stopped
};

// Runs the station until `stop` is requested (between Downloads, or within one at the
// Download's own safe points) or `plan.units` Downloads were made. Returns the Downloads made.
unsigned RunStation(const StationPlan& plan, Clock& clock, const StopRequest* stop, StationWatch& watch);

}  // namespace q9
