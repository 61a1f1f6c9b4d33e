#include "sim/machine/machine.h"

#include <algorithm>

#include "sim/machine/framing.h"

namespace q9::sim {

// The in-process port: every call goes straight to the machine's host side.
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
    if (closed_) return false;
    machine_.HostSetLine(settings);
    return true;
  }
  bool SetTimeouts(const Timeouts& timeouts) override {
    timeouts_ = timeouts;
    return !closed_;
  }
  bool PurgeReceived() override {
    if (closed_) return false;
    machine_.HostPurge();
    return true;
  }
  bool SetRtsLine(bool high) override {
    if (closed_) return false;
    machine_.HostSetRts(high);
    return true;
  }
  bool SetDtrLine(bool high) override {
    if (closed_) return false;
    machine_.HostSetDtr(high);
    return true;
  }
  size_t Read(uint8_t* buf, size_t n) override {
    return closed_ ? 0 : machine_.HostRead(buf, n, timeouts_);
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    if (closed_) return 0;
    machine_.HostWrite(buf, n);
    return n;
  }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    machine_.portOpen_ = false;
    machine_.openPort_ = nullptr;
  }
  bool Lost() const override { return false; }  // the simulated adapter stays plugged in

 private:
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
    if (name != "sim") why = OpenError::NotFound;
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
    : options_(options), flash_(options_.flashSize, 0xFF), bootloader_(options_, flash_, *this),
      opener_(std::make_unique<Opener>(*this)), clock_(std::make_unique<SimClock>(*this)) {
  // The lines start low: with normal wiring that holds the MCU in reset.
  mode_ = ResetHeld() ? Mode::Reset : Mode::Flash;
}

Machine::~Machine() {
  if (openPort_) openPort_->Detach();
}

PortOpener& Machine::Ports() { return *opener_; }
Clock& Machine::VirtualClock() { return *clock_; }

void Machine::SetProgramFactory(ProgramFactory factory) {
  factory_ = std::move(factory);
  program_ = factory_ ? factory_(flash_) : nullptr;
  if (mode_ == Mode::Flash) StartProgram(now_);
}

bool Machine::ResetHeld() const {
  return options_.dtrWiring == DtrWiring::Normal ? !dtr_ : dtr_;
}

void Machine::HoldReset() {
  bootloader_.Stop();
  if (program_) program_->Stop();
  mode_ = Mode::Reset;
  ++resets_;
}

void Machine::ReleaseReset() {
  // The boot-mode pin is sampled as reset is released.
  if (rts_) {
    mode_ = Mode::Bootloader;
    bootloader_.Start();
  } else {
    mode_ = Mode::Flash;
    StartProgram(now_);
  }
}

void Machine::StartProgram(SimTime when) {
  if (program_ && !options_.dead) program_->Start(when, kFlashBase);
}

void Machine::HostSetLine(const LineSettings& settings) {
  AdvanceMcu(now_);
  hostLine_ = settings;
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
  if (!held && wasHeld) ReleaseReset();
}

void Machine::ResetIntoBootloader(SimTime when) {
  if (program_) program_->Stop();
  toMcu_.clear();
  now_ = std::max(now_, when);
  AdvanceMcu(now_);  // no program runs now: this only brings the MCU side's time along
  HoldReset();
  mode_ = Mode::Bootloader;
  bootloader_.Start();
}

void Machine::HostWrite(const uint8_t* data, size_t n) {
  AdvanceMcu(now_);
  for (size_t i = 0; i < n; ++i) {
    hostTxFree_ = std::max(now_, hostTxFree_) + CharTime(hostLine_);
    toMcu_.push_back({data[i], hostLine_, hostTxFree_});
  }
}

size_t Machine::HostRead(uint8_t* buf, size_t n, const Timeouts& t) {
  if (n == 0) return 0;
  const SimTime start = now_;
  // The all-zero model would wait for ever; the simulated line gives up after a minute.
  constexpr SimTime kNoLimit = 60'000 * kNsPerMs;
  const bool totalSet = t.readTotalMultiplier != 0 || t.readTotalConstant != 0;
  const SimTime total =
      start + (totalSet ? (static_cast<SimTime>(t.readTotalMultiplier) * n + t.readTotalConstant) *
                              kNsPerMs
                        : kNoLimit);
  size_t got = 0;
  SimTime lastByte = 0;
  for (;;) {
    SimTime limit = total;
    if (got > 0 && t.readInterval != 0)
      limit = std::min(limit, lastByte + static_cast<SimTime>(t.readInterval) * kNsPerMs);
    AdvanceMcu(limit, true);
    if (!toHost_.empty() && toHost_.front().time <= limit) {
      const WireByte b = toHost_.front();
      toHost_.pop_front();
      now_ = std::max(now_, b.time);
      buf[got++] = ReceivedIntact(b.sender, hostLine_) ? b.value : Garbled(b.value);
      lastByte = now_;
      if (got == n) return got;
      continue;
    }
    now_ = std::max(now_, limit);
    return got;
  }
}

void Machine::HostPurge() {
  AdvanceMcu(now_);
  while (!toHost_.empty() && toHost_.front().time <= now_) toHost_.pop_front();
}

void Machine::HostSleep(SimTime duration) {
  now_ += duration;
  AdvanceMcu(now_);
}

void Machine::AdvanceTo(SimTime until) {
  now_ = std::max(now_, until);
  AdvanceMcu(now_);
}

std::vector<uint8_t> Machine::TakeArrived() {
  std::vector<uint8_t> out;
  while (!toHost_.empty() && toHost_.front().time <= now_) {
    const WireByte& b = toHost_.front();
    out.push_back(ReceivedIntact(b.sender, hostLine_) ? b.value : Garbled(b.value));
    toHost_.pop_front();
  }
  return out;
}

std::optional<SimTime> Machine::NextArrival() const {
  if (toHost_.empty()) return std::nullopt;
  return toHost_.front().time;
}

void Machine::AdvanceMcu(SimTime until, bool stopOnOutput) {
  std::vector<WireByte> sent;
  for (;;) {
    if (stopOnOutput && !toHost_.empty()) return;
    const bool byteDue = !toMcu_.empty() && toMcu_.front().time <= until;
    const SimTime target = byteDue ? std::max(toMcu_.front().time, mcuTime_) : until;
    if (mode_ == Mode::Flash && program_ && program_->Running() && target > mcuTime_) {
      sent.clear();
      const SimTime reached = program_->RunUntil(target, sent);
      for (const WireByte& b : sent) QueueFromMcu(b);
      mcuTime_ = std::max(mcuTime_, reached);
      if (reached < target) continue;  // a byte went out: look again before running on
    }
    mcuTime_ = std::max(mcuTime_, target);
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
  const auto latency = static_cast<SimTime>(options_.latencyMs * static_cast<double>(kNsPerMs));
  WireByte b = byte;
  b.time += latency;
  if (!toHost_.empty()) b.time = std::max(b.time, toHost_.back().time);
  toHost_.push_back(b);
}

void Machine::Send(uint8_t value, SimTime ready) {
  const LineSettings line = bootloader_.Line();
  mcuTxFree_ = std::max(ready, mcuTxFree_) + CharTime(line);
  QueueFromMcu({value, line, mcuTxFree_});
}

void Machine::Go(uint32_t address, SimTime when) {
  goAddress_ = address;
  bootloader_.Stop();
  mode_ = Mode::Flash;
  StartProgram(when);
}

void Machine::SystemReset(SimTime /*when*/) {
  // The part resets itself; the boot-mode pin decides again where it comes up.
  bootloader_.Stop();
  if (program_) program_->Stop();
  ++resets_;
  ReleaseReset();
}

void Machine::FlashChanged() {
  if (program_) program_->FlashChanged();
}

}  // namespace q9::sim
