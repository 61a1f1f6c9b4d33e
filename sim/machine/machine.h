#pragma once
// The simulated Q9 machine as the host sees it: an MCU with its flash, RAM and ROM bootloader,
// the board's wiring of DTR to reset and RTS to the boot-mode pin, its supply, and the serial
// line and USB adapter between them, all in virtual time. Time advances only by line traffic,
// flash operations, the USB adapter's turnaround and the host's own sleeps and read timeouts.
// The options' faults happen on the line (bytes dropped, flipped, noise), to the adapter
// (pulled out) and to the supply (cut, and perhaps back).
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "sim/machine/machine_options.h"
#include "sim/machine/rom_bootloader.h"
#include "sim/mcu_program.h"

namespace q9::sim {

class Machine : private BootloaderEvents {
 public:
  using ProgramFactory =
      std::function<std::unique_ptr<McuProgram>(std::span<uint8_t> flash, std::span<uint8_t> ram)>;

  explicit Machine(MachineOptions options = {});
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Opens the name "sim" (either purpose) as an in-process port; one at a time.
  PortOpener& Ports();
  // Sleeps and ticks in virtual time.
  Clock& VirtualClock();

  // What runs when the MCU leaves the bootloader. Without one, the MCU stays silent.
  void SetProgramFactory(ProgramFactory factory);
  McuProgram* Program() { return program_.get(); }

  std::span<const uint8_t> Flash() const { return flash_; }
  std::span<const uint8_t> Ram() const { return ram_; }
  SimTime Now() const { return now_; }
  const MachineOptions& Options() const { return options_; }
  const RomBootloader& Bootloader() const { return bootloader_; }
  std::optional<uint32_t> GoAddress() const { return goAddress_; }
  unsigned ResetCount() const { return resets_; }
  bool PortOpen() const { return portOpen_; }

  // The USB adapter: gone from the moment of the unplug fault until it is plugged in again.
  bool AdapterGone() const { return options_.unplugAt && now_ >= *options_.unplugAt; }
  void PlugIn();
  // The supply: cut by the power-cut fault; PowerOn brings it back now (a technician's
  // power cycle). The MCU then starts as its reset and boot lines say.
  bool Powered() const { return powered_; }
  void PowerOn();
  // Bytes of each direction's stream so far, as the line faults count them.
  uint64_t BytesFromHost() const { return bytesFromHost_; }
  uint64_t BytesToHost() const { return bytesToHost_; }
  // Sees every byte of both streams as it is sent, before the line's faults, with its index
  // and the moment its stop bit ends: for tests that place faults by what goes over the line.
  using LineTap = std::function<void(bool toHost, uint64_t index, uint8_t value, SimTime end)>;
  void SetLineTap(LineTap tap) { tap_ = std::move(tap); }

  // The host side of the line, as the in-process port and the pty front drive it. The
  // adapter makes what it can of the requested rate; false when its driver refuses it, and
  // the line stays as it was.
  bool HostSetLine(const LineSettings& settings);
  // The line as the adapter runs it now.
  const LineSettings& HostLine() const { return hostLine_; }
  void HostSetRts(bool high);
  void HostSetDtr(bool high);
  void HostWrite(const uint8_t* data, size_t n);
  // A read under the Win32 timeout model; advances virtual time to its end.
  size_t HostRead(uint8_t* buf, size_t n, const Timeouts& timeouts);
  void HostPurge();
  void HostSleep(SimTime duration);
  // Without modem lines (a pty): reset at `when` and release with the boot-mode pin high.
  // The program stops where it is, without running up to `when` first: what it would do
  // until then is lost with the reset, as are the bytes still on their way to it.
  void ResetIntoBootloader(SimTime when);
  // The bootloader waits for a command and no byte is on its way to it: a sync byte now
  // would be taken as a command's first byte.
  bool BootloaderAwaitsCommand() const;
  // For a real-time front: run the MCU side up to `until` and hand over the bytes that have
  // reached the host by then.
  void AdvanceTo(SimTime until);
  std::vector<uint8_t> TakeArrived();
  std::optional<SimTime> NextArrival() const;
  // Whether the machine's time must go on by itself: a program runs on the MCU, or bytes are
  // on their way to it. Otherwise nothing happens before NextDue() or the host's next act.
  bool RunsOnItsOwn() const;
  // The next moment something is due without the host: a byte reaching it, a change of
  // supply, the adapter's going.
  std::optional<SimTime> NextDue() const;

 private:
  class Port;
  class Opener;
  class SimClock;

  // BootloaderEvents
  void Send(uint8_t value, SimTime ready) override;
  void Go(uint32_t address, SimTime when) override;
  void SystemReset(SimTime when) override;
  void FlashChanged() override;

  bool ResetHeld() const;
  void HoldReset();
  void ReleaseReset(SimTime when);
  void StartProgram(SimTime when, uint32_t vectorBase = kFlashBase);
  // The next change of supply, or the adapter's going.
  struct Event {
    SimTime at;
    bool unplug;
  };
  std::optional<Event> NextEvent() const;
  std::optional<SimTime> NextPowerEvent() const;
  void PowerEvent(SimTime when);
  void CutPower(SimTime when);
  void RestorePower(SimTime when);
  void UnitLeaves(SimTime when);   // a station's machine is taken away
  void UnitArrives(SimTime when);  // the next one is connected
  void Unplugged();
  // Runs the MCU side up to `until`, delivering the host's bytes on time. With
  // `stopOnOutput`, returns as soon as a byte is on its way to the host.
  void AdvanceMcu(SimTime until, bool stopOnOutput = false);
  void Deliver(const WireByte& byte);
  void QueueFromMcu(const WireByte& byte);
  void PutOnLine(const WireByte& byte, SimTime sentAt);
  // The faults on byte `index` of one direction's stream.
  bool HasFault(bool toHost, uint64_t index, LineFaultKind kind) const;

  // A byte on its way to the host: when it left the MCU, and when the host can have it.
  struct Arrival {
    WireByte byte;
    SimTime sentAt = 0;
  };

  MachineOptions options_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> ram_;
  RomBootloader bootloader_;
  ProgramFactory factory_;
  std::unique_ptr<McuProgram> program_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<SimClock> clock_;

  SimTime now_ = 0;        // the host's time
  SimTime mcuTime_ = 0;    // how far the MCU side has run (never past the host's next act)
  SimTime hostTxFree_ = 0;
  SimTime mcuTxFree_ = 0;
  LineSettings hostLine_{};
  bool rts_ = false;
  bool dtr_ = false;
  bool portOpen_ = false;
  Port* openPort_ = nullptr;  // detached when the machine goes before its port
  unsigned resets_ = 0;
  std::optional<uint32_t> goAddress_;
  bool powered_ = true;
  size_t visit_ = 0;       // the visit under way or next to come (options_.visits)
  unsigned unitsSeen_ = 0;
  std::optional<SimTime> powerBackAt_;
  bool unplugSeen_ = false;
  uint64_t bytesFromHost_ = 0, bytesToHost_ = 0;
  LineTap tap_;
  enum class Mode { Off, Reset, Bootloader, Flash } mode_ = Mode::Reset;
  std::deque<WireByte> toMcu_;  // times: when the stop bit ends at the MCU
  std::deque<Arrival> toHost_;  // times: when the host's driver can hand the byte over
};

}  // namespace q9::sim
