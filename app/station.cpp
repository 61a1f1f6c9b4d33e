#include "app/station.h"

#include <memory>

#include "serial/bootloader_link.h"
#include "serial/mcu_identity.h"

namespace q9 {

UnitSighting LookForUnit(PortOpener& ports, Clock& clock, LinkState& link, const std::string& port,
                         const StopRequest* stop) {
  UnitSighting sighting;
  std::unique_ptr<SerialPort> opened = OpenBootloaderPort(ports, port, nullptr, stop);
  if (!opened) return sighting;
  sighting.opened = true;
  BootloaderLink bootloader(*opened, clock, link, stop);
  opened->SetTimeouts(kBootloaderTimeouts);
  // The wiring that answered last first, then the other.
  for (int wiring = 0; wiring < 2 && !sighting.answered && !bootloader.Stopped(); ++wiring) {
    if (wiring == 1) link.dtrInverted = !link.dtrInverted;
    bootloader.ResetToBootloaderQuickly();
    sighting.answered = bootloader.SendSync();
  }
  if (sighting.answered) {
    sighting.id = ReadUniqueId(bootloader, std::nullopt);
    bootloader.ResetToRun();
  }
  opened->Close();
  return sighting;
}

unsigned RunStation(const StationPlan& plan, Clock& clock, const StopRequest* stop, StationWatch& watch) {
  enum class Waiting { Nothing, Adapter, Unit, Removal };
  Waiting told = Waiting::Nothing;
  auto tell = [&](Waiting now, const std::optional<McuUniqueId>& unit = std::nullopt) {
    if (told == now) return;
    told = now;
    if (now == Waiting::Adapter) watch.AdapterMissing();
    if (now == Waiting::Unit) watch.WaitingForUnit();
    if (now == Waiting::Removal) watch.WaitingForRemoval(unit);
  };
  unsigned made = 0;
  // The unit written last, until the station has seen it go: the same one is not written
  // again; a unit whose ID is kept back counts as the same.
  bool lastStillThere = false;
  std::optional<McuUniqueId> last;
  while (!StopRequested(stop) && (plan.units == 0 || made < plan.units)) {
    const std::optional<std::string> port = plan.port();
    if (!port) {
      tell(Waiting::Adapter);
      SleepUnlessStopped(clock, stop, plan.pollMs);
      continue;
    }
    const UnitSighting seen = plan.look(*port);
    if (!seen.opened) {  // a port that is gone: its adapter was pulled out
      tell(Waiting::Adapter);
      SleepUnlessStopped(clock, stop, plan.pollMs);
      continue;
    }
    if (!seen.answered) {
      lastStillThere = false;
      tell(Waiting::Unit);
      SleepUnlessStopped(clock, stop, plan.pollMs);
      continue;
    }
    if (lastStillThere && (!seen.id || seen.id == last)) {
      tell(Waiting::Removal, last);
      SleepUnlessStopped(clock, stop, plan.pollMs);
      continue;
    }
    if (StopRequested(stop)) break;
    watch.UnitFound(seen.id);
    told = Waiting::Nothing;
    plan.download(*port);
    ++made;
    last = seen.id;
    lastStillThere = true;
  }
  return made;
}

}  // namespace q9
