#include "sim/machine/machine.h"

#include <algorithm>

#include "sim/machine/framing.h"

namespace q9::sim {
namespace {

// What a receiver makes of a glitch on the line: three bytes that were never sent.
constexpr uint8_t kNoise[] = {0x00, 0xF0, 0x0F};

}  // namespace

// The in-process port: every call goes straight to the machine's host side. Once the
// adapter is pulled out every call fails at once, as on a real system.
class Machine::Port : public SerialPort {
 public:
  explicit Port(Machine& machine) : machine_(machine) {
    machine_.portOpen_ = true;
    machine_.openPort_ = this;
  }
  ~Port() override { Close(); }
  // The machine goes first: the port stays an inert object.
  void Detach() { closed_ = true; }
  bool SetLineSettings(const LineSettings& settings) override {
    return Usable() && machine_.HostSetLine(settings);
  }
  bool SetTimeouts(const Timeouts& timeouts) override {
    timeouts_ = timeouts;
    return Usable();
  }
  bool PurgeReceived() override {
    if (!Usable()) return false;
    machine_.HostPurge();
    return true;
  }
  bool SetRtsLine(bool high) override {
    if (!Usable()) return false;
    machine_.HostSetRts(high);
    return true;
  }
  bool SetDtrLine(bool high) override {
    if (!Usable()) return false;
    machine_.HostSetDtr(high);
    return true;
  }
  size_t Read(uint8_t* buf, size_t n) override {
    return Usable() ? machine_.HostRead(buf, n, timeouts_) : 0;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    if (!Usable()) return 0;
    machine_.HostWrite(buf, n);
    return machine_.AdapterGone() ? 0 : n;
  }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    machine_.portOpen_ = false;
    machine_.openPort_ = nullptr;
  }
  bool Lost() const override { return !closed_ && machine_.AdapterGone(); }

 private:
  bool Usable() const { return !closed_ && !machine_.AdapterGone(); }
  Machine& machine_;
  Timeouts timeouts_{};
  bool closed_ = false;
};

class Machine::Opener : public PortOpener {
 public:
  explicit Opener(Machine& machine) : machine_(machine) {}
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose /*purpose*/,
                                   OpenError* error) override {
    OpenError why = OpenError::None;
    if (name != kSimulatedPortName || machine_.AdapterGone()) why = OpenError::NotFound;
    else if (machine_.portOpen_) why = OpenError::Busy;
    if (error) *error = why;
    if (why != OpenError::None) return nullptr;
    return std::make_unique<Port>(machine_);
  }

 private:
  Machine& machine_;
};

class Machine::SimClock : public Clock {
 public:
  explicit SimClock(Machine& machine) : machine_(machine) {}
  void SleepMs(uint32_t ms) override { machine_.HostSleep(ms * kNsPerMs); }
  uint32_t TickMs() override { return static_cast<uint32_t>(machine_.now_ / kNsPerMs); }

 private:
  Machine& machine_;
};

Machine::Machine(MachineOptions options)
    : options_(std::move(options)),
      flash_(options_.flashSize ? options_.flashSize : TraitsOf(options_.personality).flashSize, 0xFF),
      ram_(TraitsOf(options_.personality).ramSize, 0),
      bootloader_(options_, flash_, ram_, *this),
      opener_(std::make_unique<Opener>(*this)),
      clock_(std::make_unique<SimClock>(*this)) {
  // The lines start low: with normal wiring that holds the MCU in reset.
  mode_ = ResetHeld() ? Mode::Reset : Mode::Flash;
  if (!options_.visits.empty()) {  // no machine until the first one comes
    powered_ = false;
    mode_ = Mode::Off;
  }
}

Machine::~Machine() {
  if (openPort_) openPort_->Detach();
}

PortOpener& Machine::Ports() { return *opener_; }
Clock& Machine::VirtualClock() { return *clock_; }

void Machine::SetProgramFactory(ProgramFactory factory) {
  factory_ = std::move(factory);
  program_ = factory_ ? factory_(flash_, ram_) : nullptr;
  if (mode_ == Mode::Flash) StartProgram(now_);
}

bool Machine::ResetHeld() const {
  return options_.dtrWiring == DtrWiring::Normal ? !dtr_ : dtr_;
}

void Machine::HoldReset() {
  if (!powered_) return;
  bootloader_.Stop();
  if (program_) program_->Stop();
  mode_ = Mode::Reset;
  ++resets_;
}

void Machine::ReleaseReset(SimTime when) {
  if (!powered_) return;
  // The boot-mode pin is sampled as reset is released.
  if (rts_) {
    mode_ = Mode::Bootloader;
    bootloader_.Start(when);
  } else {
    mode_ = Mode::Flash;
    StartProgram(when);
  }
}

void Machine::StartProgram(SimTime when, uint32_t vectorBase) {
  if (program_ && !options_.dead) program_->Start(when, vectorBase);
}

// ---- Supply and adapter ----

std::optional<SimTime> Machine::NextPowerEvent() const {
  if (!options_.visits.empty()) {
    if (visit_ >= options_.visits.size()) return std::nullopt;
    const UnitVisit& v = options_.visits[visit_];
    return powered_ ? v.leave : std::optional<SimTime>(v.arrive);
  }
  if (powered_) return options_.powerCutAt;
  return powerBackAt_;
}

void Machine::PowerEvent(SimTime when) {
  if (!options_.visits.empty()) return powered_ ? UnitLeaves(when) : UnitArrives(when);
  if (powered_) CutPower(when);
  else RestorePower(when);
}

void Machine::UnitLeaves(SimTime when) {
  CutPower(when);
  ++visit_;
}

void Machine::UnitArrives(SimTime when) {
  // The first visit is the machine as built; each later one another unit, never written.
  if (unitsSeen_++ > 0) {
    std::fill(flash_.begin(), flash_.end(), uint8_t{0xFF});
    bootloader_.SetUniqueId(FreshUniqueId());
  }
  RestorePower(when);
}

void Machine::CutPower(SimTime when) {
  options_.powerCutAt.reset();  // it happens once
  if (options_.powerOffFor) powerBackAt_ = when + *options_.powerOffFor;
  powered_ = false;
  mode_ = Mode::Off;
  bootloader_.PowerLost(when);
  if (program_) program_->PowerLost(when);
  // What the MCU had not begun to send is never sent; what is in the adapter still arrives.
  std::erase_if(toHost_, [&](const Arrival& a) { return a.sentAt > when; });
  mcuTxFree_ = when;
}

void Machine::RestorePower(SimTime when) {
  powerBackAt_.reset();
  powered_ = true;
  std::fill(ram_.begin(), ram_.end(), uint8_t{0});
  mode_ = Mode::Reset;
  if (!ResetHeld()) ReleaseReset(when);
}

void Machine::PowerOn() {
  AdvanceMcu(now_);
  if (!powered_) RestorePower(now_);
}

void Machine::Unplugged() {
  if (unplugSeen_) return;
  unplugSeen_ = true;
  const SimTime at = *options_.unplugAt;
  // Bytes not wholly on the line by then are lost with it, and so is what was on its way in.
  std::erase_if(toMcu_, [&](const WireByte& b) { return b.time > at; });
  toHost_.clear();
}

void Machine::PlugIn() {
  if (AdapterGone()) Unplugged();
  options_.unplugAt.reset();
  unplugSeen_ = false;
}

// ---- The host's side ----

bool Machine::HostSetLine(const LineSettings& settings) {
  AdvanceMcu(now_);
  const std::optional<LineSettings> line = AdapterLine(options_.adapter, settings);
  if (!line) return false;
  hostLine_ = *line;
  return true;
}

void Machine::HostSetRts(bool high) {
  AdvanceMcu(now_);
  rts_ = high;
}

void Machine::HostSetDtr(bool high) {
  AdvanceMcu(now_);
  const bool wasHeld = ResetHeld();
  dtr_ = high;
  const bool held = ResetHeld();
  if (held && !wasHeld) HoldReset();
  if (!held && wasHeld) ReleaseReset(now_);
}

void Machine::ResetIntoBootloader(SimTime when) {
  if (program_ && powered_) program_->Stop();
  toMcu_.clear();
  now_ = std::max(now_, when);
  AdvanceMcu(now_);  // no program runs now: this only brings the MCU side's time along
  if (!powered_) return;
  HoldReset();
  mode_ = Mode::Bootloader;
  // The pulse this stands for lies before the sync that comes with it: the ROM is up.
  bootloader_.Start(when, true);
}

bool Machine::BootloaderAwaitsCommand() const {
  return powered_ && mode_ == Mode::Bootloader && toMcu_.empty() && bootloader_.AwaitsCommand();
}

bool Machine::HasFault(bool toHost, uint64_t index, LineFaultKind kind) const {
  return std::any_of(options_.lineFaults.begin(), options_.lineFaults.end(), [&](const LineFault& f) {
    return f.toHost == toHost && f.byte == index && f.kind == kind;
  });
}

void Machine::HostWrite(const uint8_t* data, size_t n) {
  AdvanceMcu(now_);
  if (AdapterGone()) {
    Unplugged();
    return;
  }
  auto send = [&](uint8_t value) {
    hostTxFree_ = std::max(now_, hostTxFree_) + CharTime(hostLine_);
    return WireByte{value, hostLine_, hostTxFree_};
  };
  for (size_t i = 0; i < n; ++i) {
    const uint64_t index = bytesFromHost_++;
    if (HasFault(false, index, LineFaultKind::Garbage))
      for (uint8_t noise : kNoise) toMcu_.push_back(send(noise));
    WireByte b = send(data[i]);
    if (tap_) tap_(false, index, data[i], b.time);
    if (HasFault(false, index, LineFaultKind::Flip)) b.value ^= 0x01;
    if (!HasFault(false, index, LineFaultKind::Drop)) toMcu_.push_back(b);
  }
}

size_t Machine::HostRead(uint8_t* buf, size_t n, const Timeouts& t) {
  if (n == 0) return 0;
  const SimTime start = now_;
  // The all-zero model would wait for ever; the simulated line gives up after a minute.
  constexpr SimTime kNoLimit = 60'000 * kNsPerMs;
  const bool totalSet = t.readTotalMultiplier != 0 || t.readTotalConstant != 0;
  SimTime total =
      start + (totalSet ? (static_cast<SimTime>(t.readTotalMultiplier) * n + t.readTotalConstant) *
                              kNsPerMs
                        : kNoLimit);
  // A read in progress when the adapter is pulled out ends then with what it has.
  if (options_.unplugAt) total = std::max(start, std::min(total, *options_.unplugAt));
  size_t got = 0;
  SimTime lastByte = 0;
  for (;;) {
    SimTime limit = total;
    if (got > 0 && t.readInterval != 0)
      limit = std::min(limit, lastByte + static_cast<SimTime>(t.readInterval) * kNsPerMs);
    AdvanceMcu(limit, true);
    if (!toHost_.empty() && toHost_.front().byte.time <= limit) {
      const WireByte b = toHost_.front().byte;
      toHost_.pop_front();
      now_ = std::max(now_, b.time);
      buf[got++] = ReceivedIntact(b.sender, hostLine_) ? b.value : Garbled(b.value);
      lastByte = now_;
      if (got == n) return got;
      continue;
    }
    now_ = std::max(now_, limit);
    if (AdapterGone()) Unplugged();
    return got;
  }
}

void Machine::HostPurge() {
  AdvanceMcu(now_);
  // The adapter's buffer goes too: bytes the MCU finished sending, held back by its latency.
  while (!toHost_.empty() && toHost_.front().sentAt <= now_) toHost_.pop_front();
}

void Machine::HostSleep(SimTime duration) {
  now_ += duration;
  AdvanceMcu(now_);
}

void Machine::AdvanceTo(SimTime until) {
  now_ = std::max(now_, until);
  AdvanceMcu(now_);
  if (AdapterGone()) Unplugged();
}

std::vector<uint8_t> Machine::TakeArrived() {
  std::vector<uint8_t> out;
  while (!toHost_.empty() && toHost_.front().byte.time <= now_) {
    const WireByte& b = toHost_.front().byte;
    out.push_back(ReceivedIntact(b.sender, hostLine_) ? b.value : Garbled(b.value));
    toHost_.pop_front();
  }
  return out;
}

std::optional<SimTime> Machine::NextArrival() const {
  if (toHost_.empty()) return std::nullopt;
  return toHost_.front().byte.time;
}

bool Machine::RunsOnItsOwn() const {
  return !toMcu_.empty() || (mode_ == Mode::Flash && program_ && program_->Running());
}

std::optional<SimTime> Machine::NextDue() const {
  std::optional<SimTime> due = NextArrival();
  if (const auto event = NextEvent(); event && (!due || event->at < *due)) due = event->at;
  return due;
}

// ---- The MCU's side ----

std::optional<Machine::Event> Machine::NextEvent() const {
  std::optional<SimTime> power = NextPowerEvent();
  if (options_.unplugAt && !unplugSeen_ && (!power || *options_.unplugAt < *power))
    return Event{*options_.unplugAt, true};
  if (power) return Event{*power, false};
  return std::nullopt;
}

void Machine::AdvanceMcu(SimTime until, bool stopOnOutput) {
  std::vector<WireByte> sent;
  for (;;) {
    const std::optional<Event> event = NextEvent();
    // A byte for the host ends the run, unless the supply or the adapter goes before it arrives.
    if (stopOnOutput && !toHost_.empty() && (!event || event->at >= toHost_.front().byte.time))
      return;
    const bool byteDue = !toMcu_.empty() && toMcu_.front().time <= until;
    SimTime target = byteDue ? std::max(toMcu_.front().time, mcuTime_) : until;
    // The event comes first when it is not later than the next byte.
    const bool eventDue = event && event->at <= target;
    if (eventDue) target = std::max(event->at, mcuTime_);
    if (mode_ == Mode::Flash && program_ && program_->Running() && target > mcuTime_) {
      sent.clear();
      const SimTime reached = program_->RunUntil(target, sent);
      for (const WireByte& b : sent) QueueFromMcu(b);
      mcuTime_ = std::max(mcuTime_, reached);
      if (reached < target) continue;  // a byte went out: look again before running on
    }
    mcuTime_ = std::max(mcuTime_, target);
    if (eventDue) {
      if (event->unplug) Unplugged();
      else PowerEvent(target);
      continue;
    }
    if (!byteDue) return;
    const WireByte b = toMcu_.front();
    toMcu_.pop_front();
    Deliver(b);
  }
}

void Machine::Deliver(const WireByte& byte) {
  if (mode_ == Mode::Bootloader) bootloader_.Receive(byte);
  else if (mode_ == Mode::Flash && program_ && program_->Running()) program_->ReceiveByte(byte);
}

void Machine::QueueFromMcu(const WireByte& byte) {
  const uint64_t index = bytesToHost_++;
  if (tap_) tap_(true, index, byte.value, byte.time);
  if (HasFault(true, index, LineFaultKind::Garbage))
    for (uint8_t noise : kNoise) PutOnLine({noise, byte.sender, byte.time}, byte.time);
  WireByte b = byte;
  if (HasFault(true, index, LineFaultKind::Flip)) b.value ^= 0x01;
  if (!HasFault(true, index, LineFaultKind::Drop)) PutOnLine(b, byte.time);
}

void Machine::PutOnLine(const WireByte& byte, SimTime sentAt) {
  const auto latency = static_cast<SimTime>(options_.latencyMs * static_cast<double>(kNsPerMs));
  WireByte b = byte;
  b.time += latency;
  if (!toHost_.empty()) b.time = std::max(b.time, toHost_.back().byte.time);
  if (options_.unplugAt && b.time > *options_.unplugAt) return;  // the adapter is gone by then
  toHost_.push_back({b, sentAt});
}

// ---- BootloaderEvents ----

void Machine::Send(uint8_t value, SimTime ready) {
  const LineSettings line = bootloader_.Line();
  mcuTxFree_ = std::max(ready, mcuTxFree_) + CharTime(line);
  QueueFromMcu({value, line, mcuTxFree_});
}

void Machine::Go(uint32_t address, SimTime when) {
  goAddress_ = address;
  bootloader_.Stop();
  mode_ = Mode::Flash;
  StartProgram(when, address);
}

void Machine::SystemReset(SimTime when) {
  // The part resets itself; the boot-mode pin decides again where it comes up.
  bootloader_.Stop();
  if (program_) program_->Stop();
  ++resets_;
  ReleaseReset(when);
}

void Machine::FlashChanged() {
  if (program_) program_->FlashChanged();
}

}  // namespace q9::sim
