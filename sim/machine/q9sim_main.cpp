// q9sim: the simulated machine behind a pseudo-terminal, in real time, for any serial
// client. Prints the pty's path on its first line. A pty has no modem lines, so the host's
// first sync (0x7F) after a switch of the line to a bootloader speed (anything below the
// flash tool's 460800) comes with a reset into the bootloader (what the host sent before
// it at that speed is lost with the reset), and so does a lone sync that a synchronised
// bootloader would take as a command's first byte (a client trying again); a switch alone resets
// nothing, so a client that puts the port's settings back as it closes leaves the program
// running. Any speed from 460800 up is the flash tool's line, made what the simulated USB
// adapter can make of it. A pty has no parity either, so the bootloader takes the host as
// 8E1. An unplugged adapter hangs the pty up: q9sim closes it and ends.
#include <asm/termios.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "sim/simulated_q9.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

constexpr uint32_t kFlashToolBaud = 460800;  // the flash tool's line starts here
constexpr uint8_t kSync = 0x7F;  // the bootloader's first byte from any client
constexpr int kRunStepMs = 5;
constexpr int kIdleWaitMs = 1000;
// A real MCU never waits for the PC's other programs; the emulated one runs ahead of them
// where the system lets it (root, or CAP_SYS_NICE), and at normal priority otherwise.
constexpr int kEmulatedMcuNice = -10;
volatile sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

// Packet mode shows the slave's settings changes (with EXTPROC) next to its data.
bool EnablePacketMode(int master) {
  int on = 1;
  if (ioctl(master, TIOCPKT, &on) != 0) return false;
  struct termios2 tio {};
  if (ioctl(master, TCGETS2, &tio) != 0) return false;
  tio.c_lflag |= EXTPROC;
  return ioctl(master, TCSETS2, &tio) == 0;
}

uint32_t SlaveSpeed(int master) {
  struct termios2 tio {};
  if (ioctl(master, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}


// Runs the machine towards `target` in short steps of virtual time and returns early when
// the host has something for it. The emulated MCU may run slower than real time on a busy
// machine; a host that resets it meanwhile is then seen at once, not after the catch-up.
void CatchUp(q9::sim::Machine& machine, q9::sim::SimTime target, int master) {
  constexpr q9::sim::SimTime kStep = 2 * q9::sim::kNsPerMs;
  while (machine.Now() < target) {
    machine.AdvanceTo(std::min(target, machine.Now() + kStep));
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"q9sim - the simulated Q9 machine behind a pseudo-terminal"};
  std::string mcu = "stm32", dtr = "normal";
  q9::sim::MachineOptions options;
  app.add_option("--mcu", mcu, "stm32 | gd32 | stm32v3")
      ->check(CLI::IsMember({"stm32", "gd32", "stm32v3"}));
  app.add_flag("--protected", options.readProtected, "flash is read-protected");
  app.add_flag("--dead", options.dead, "the MCU never answers");
  app.add_option("--nack-write", options.nackWriteFrom, "refuse Write Memory from the N-th on");
  app.add_option("--nack-write-once", options.nackWriteOnce, "refuse only the N-th Write Memory");
  app.add_option("--latency", options.latencyMs, "USB adapter turnaround in ms")
      ->check(CLI::Validator(q9::sim::LatencyProblem, "MS (0..1000)"));
  std::string adapter = "ideal";
  app.add_option("--adapter", adapter,
                 "USB adapter whose rates the line gets: ft232r | ft232h | cp2102 | cp2104 | "
                 "ch340 | pl2303 (default: any rate exactly)")
      ->check(CLI::Validator(q9::sim::UsbAdapterProblem, "NAME"));
  std::string board = "nine", chips, crystal = "yes", timing = "typical";
  std::vector<std::string> chipFaults;
  app.add_option("--board", board, "chip set of the board: nine | four")
      ->check(CLI::IsMember({"nine", "four"}));
  app.add_option("--chips", chips, "fitted chip positions, e.g. 1,2,3,4 (default: all)");
  app.add_option("--chip-fault", chipFaults,
                 "POS:KIND, KIND stuck|dead|foreign|protected|slow (repeat for more faults)")
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--crystal", crystal, "yes | no")->check(CLI::IsMember({"yes", "no"}));
  app.add_option("--timing", timing, "chip timings: typical | fast | slow (datasheet maxima)")
      ->check(CLI::IsMember({"typical", "fast", "slow"}));
  std::vector<std::string> lineFaults;
  std::string unplug, powerCut;
  app.add_option("--line-fault", lineFaults,
                 "KIND@N: drop, flip or garbage at byte N (from 0) of what the host sends; "
                 "rx-drop, rx-flip, rx-garbage on what the machine sends (repeat for more)")
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(q9::sim::LineFaultProblem, "KIND@N"));
  std::string uniqueId, visits;
  app.add_option("--visits", visits,
                 "machines that come and go: ARRIVE-LEAVE,... in simulated seconds, each another unit")
      ->check(CLI::Validator(q9::sim::UnitVisitsProblem, "VISITS"));
  app.add_option("--unique-id", uniqueId, "the MCU's unique ID, 24 hex digits (default: one of its own)")
      ->check(CLI::Validator(q9::sim::UniqueIdProblem, "HEX"));
  app.add_option("--unplug", unplug, "the USB adapter is pulled out at second S")
      ->check(CLI::Validator(q9::sim::SimSecondsProblem, "S"));
  app.add_option("--power-cut", powerCut,
                 "the machine loses its supply at second S, for good or, with S:OFF, for OFF seconds")
      ->check(CLI::Validator(q9::sim::PowerCutProblem, "S[:OFF]"));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // As with q9flash: 0 after --help, 2 for a command line not understood.
    return app.exit(e) == 0 ? 0 : 2;
  }
  q9::sim::SimulatedQ9Options simOptions;
  std::string error;
  bool understood = q9::sim::ApplyBoardLayout(simOptions.board, board, &error) &&
                    (chips.empty() || q9::sim::ApplyFittedChips(simOptions.board, chips, &error)) &&
                    q9::sim::ApplyChipTiming(simOptions.board, timing, &error);
  for (const auto& fault : chipFaults)
    understood = understood && q9::sim::ApplyChipFault(simOptions.board, fault, &error);
  if (!understood) {
    std::fprintf(stderr, "q9sim: %s\n", error.c_str());
    return 2;
  }
  simOptions.board.crystal = crystal == "yes";
  q9::sim::ParseUsbAdapter(adapter, options.adapter, nullptr);  // checked by the parser
  options.personality = mcu == "gd32"      ? q9::sim::Personality::Gd32F1
                        : mcu == "stm32v3" ? q9::sim::Personality::Stm32V3
                                           : q9::sim::Personality::Stm32F1;
  // The texts were checked by the parser.
  if (q9::sim::UniqueIdBytes id{}; !uniqueId.empty() && q9::sim::ParseUniqueId(uniqueId, id, nullptr))
    options.uniqueId = id;
  if (!visits.empty()) q9::sim::ParseUnitVisits(visits, options.visits, nullptr);
  for (const auto& text : lineFaults) {
    q9::sim::LineFault fault;
    if (q9::sim::ParseLineFault(text, fault, nullptr)) options.lineFaults.push_back(fault);
  }
  q9::sim::SimTime at = 0;
  if (!unplug.empty() && q9::sim::ParseSimSeconds(unplug, at, nullptr)) options.unplugAt = at;
  std::optional<q9::sim::SimTime> offFor;
  if (!powerCut.empty() && q9::sim::ParsePowerCut(powerCut, at, offFor, nullptr)) {
    options.powerCutAt = at;
    options.powerOffFor = offFor;
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("q9sim: pseudo-terminal");
    return 1;
  }
  const char* slaveName = ptsname(master);
  // Holding the slave open keeps the master readable between clients.
  const int slaveKeeper = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveKeeper < 0 || !EnablePacketMode(master)) {
    std::perror("q9sim: packet mode");
    return 1;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  if (getpriority(PRIO_PROCESS, 0) > kEmulatedMcuNice)
    setpriority(PRIO_PROCESS, 0, kEmulatedMcuNice);  // refused for others: runs as it is
  std::printf("%s\n", slaveName);
  std::fflush(stdout);

  simOptions.machine = options;
  q9::sim::SimulatedQ9 simulated(simOptions);
  q9::sim::Machine& machine = simulated.GetMachine();
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<q9::sim::SimTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
  };
  std::vector<uint8_t> packet(4096);
  bool resetDue = false;  // the line is at a bootloader speed: the next byte resets
  while (!stopRequested) {
    // A running program is brought along every few milliseconds; a machine with nothing to
    // do sleeps until the host writes or the next thing falls due.
    int waitMs = machine.RunsOnItsOwn() ? kRunStepMs : kIdleWaitMs;
    if (auto next = machine.NextDue()) {
      const auto now = elapsed();
      const q9::sim::SimTime left = *next <= now ? 0 : (*next - now) / q9::sim::kNsPerMs + 1;
      waitMs = static_cast<int>(std::min<q9::sim::SimTime>(left, static_cast<q9::sim::SimTime>(waitMs)));
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master, packet.data(), packet.size());
      if (n > 0) {
        const uint8_t kind = packet[0];
        if (kind == TIOCPKT_DATA && n > 1) {
          const uint8_t* data = packet.data() + 1;
          size_t length = static_cast<size_t>(n - 1);
          if (resetDue) {
            // The reset comes with the client's sync, the last byte it has sent (it waits for
            // the answer). Bytes before it went at the old speed, before the reset: a stopped
            // client's unsent bytes, which a q9sim running behind reads only now.
            if (data[length - 1] == kSync) {
              // The program's work until now is lost with the reset, so it is not run first.
              machine.ResetIntoBootloader(elapsed());
              machine.HostPurge();  // nor does what it sent before, still in the adapter
              resetDue = false;
            }
            data += length - 1;
            length = resetDue ? 0 : 1;
          } else {
            machine.AdvanceTo(elapsed());
            // A client syncs again only after resetting the machine, which a pty cannot show.
            // A bootloader still synchronised (its first answer came late on a busy PC)
            // would take the sync as a command's first byte: the reset comes with it.
            if (length == 1 && data[0] == kSync && machine.BootloaderAwaitsCommand()) {
              machine.ResetIntoBootloader(elapsed());
              machine.HostPurge();
            }
          }
          if (length != 0) machine.HostWrite(data, length);
        }
        if (kind != TIOCPKT_DATA && (kind & TIOCPKT_FLUSHREAD)) {
          // The client's purge empties the adapter too: what the MCU sent before it is gone.
          machine.AdvanceTo(elapsed());
          machine.HostPurge();
        }
        if (kind != TIOCPKT_DATA && (kind & TIOCPKT_IOCTL)) {
          const uint32_t speed = SlaveSpeed(master);
          machine.AdvanceTo(elapsed());
          if (speed >= kFlashToolBaud) {
            resetDue = false;
            machine.HostSetLine({speed, 8, q9::Parity::None, 1});
          } else if (speed != 0) {
            resetDue = true;
            machine.HostSetLine({speed, 8, q9::Parity::Even, 1});
          }
        }
      }
    }
    CatchUp(machine, elapsed(), master);
    if (machine.AdapterGone()) {
      std::fprintf(stderr, "q9sim: the adapter was unplugged\n");
      break;
    }
    std::vector<uint8_t> out = machine.TakeArrived();
    // The reset a bootloader speed stands for comes with the client's first byte (a pty has
    // no modem lines), but it is the client's: what the program still sends meanwhile, at
    // a rate that is not the line's, never reaches it.
    if (resetDue) out.clear();
    size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t w = write(master, out.data() + sent, out.size() - sent);
      if (w <= 0) break;
      sent += static_cast<size_t>(w);
    }
  }
  close(slaveKeeper);
  close(master);
  return 0;
}
