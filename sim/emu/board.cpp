#include "sim/emu/board.h"

#include <stdexcept>

namespace q9::sim {
namespace {

constexpr Pin P(Port port, uint8_t bit) { return Pin{port, bit}; }

constexpr ChipWiring kNineChip[9] = {
    {P(Port::E, 0), P(Port::E, 1), P(Port::E, 2), P(Port::E, 3)},
    {P(Port::E, 4), P(Port::E, 5), P(Port::E, 6), P(Port::E, 7)},
    {P(Port::E, 8), P(Port::E, 9), P(Port::E, 10), P(Port::E, 11)},
    {P(Port::E, 12), P(Port::E, 13), P(Port::E, 14), P(Port::E, 15)},
    {P(Port::C, 13), P(Port::C, 14), P(Port::C, 15), P(Port::A, 0)},
    {P(Port::F, 0), P(Port::F, 1), P(Port::F, 2), P(Port::F, 3)},
    {P(Port::F, 4), P(Port::F, 5), P(Port::F, 6), P(Port::F, 7)},
    {P(Port::F, 8), P(Port::F, 9), P(Port::F, 10), P(Port::F, 11)},
    {P(Port::F, 12), P(Port::F, 13), P(Port::F, 14), P(Port::F, 15)},
};
constexpr ChipWiring kFourChip[4] = {
    {P(Port::C, 0), P(Port::C, 1), P(Port::C, 2), P(Port::C, 3)},
    {P(Port::C, 4), P(Port::C, 5), P(Port::C, 6), P(Port::C, 7)},
    {P(Port::C, 8), P(Port::C, 9), P(Port::C, 10), P(Port::C, 11)},
    {P(Port::C, 12), P(Port::C, 13), P(Port::C, 14), P(Port::C, 15)},
};
constexpr Pin kNineClaims[9] = {P(Port::A, 2),  P(Port::D, 2), P(Port::D, 5),
                                P(Port::D, 8),  P(Port::D, 11), P(Port::G, 2),
                                P(Port::G, 5),  P(Port::G, 8), P(Port::G, 11)};
constexpr Pin kFourClaims[4] = {P(Port::A, 0), P(Port::A, 1), P(Port::A, 2), P(Port::A, 3)};

SpiNorChipConfig ChipConfig(const ChipFitting& f, ChipTiming timing) {
  SpiNorChipConfig c;
  if (f.foreignMaker) {
    c.manufacturer = 0xC2;
    c.memoryType = 0x20;
  }
  if (f.blockProtected) c.initialStatus = SpiNorChip::kBp0 | SpiNorChip::kBp1 | SpiNorChip::kBp2;
  c.timing = timing;
  c.stuckBit = f.stuckBit;
  c.eraseTimes = f.eraseTimes;
  c.capacityCode = f.capacityCode;
  return c;
}

}  // namespace

BoardConfig BoardConfig::With(BoardLayout layout, std::initializer_list<unsigned> fitted) {
  BoardConfig config;
  config.layout = layout;
  for (unsigned position : fitted) {
    if (position < 1 || position > Board::PositionCount(layout))
      throw std::invalid_argument("no such chip position on this board");
    config.positions[position - 1] = ChipFitting::Good();
  }
  return config;
}

std::span<const ChipWiring> Board::Wiring(BoardLayout layout) {
  if (layout == BoardLayout::NineChip) return kNineChip;
  return kFourChip;
}

std::span<const Pin> Board::ClaimLines(BoardLayout layout) {
  if (layout == BoardLayout::NineChip) return kNineClaims;
  return kFourClaims;
}

Board::Board(const BoardConfig& config) : config_(config) {
  const auto wiring = Wiring(config.layout);
  slots_.resize(wiring.size());
  for (size_t i = 0; i < wiring.size(); ++i) {
    slots_[i].wiring = wiring[i];
    if (config.positions[i].fitted)
      slots_[i].chip = std::make_unique<SpiNorChip>(ChipConfig(config.positions[i], config.timing));
  }
  for (Pin pin : ClaimLines(config.layout))
    claimMask_[static_cast<unsigned>(pin.port)] |= static_cast<uint16_t>(1u << pin.bit);
  Rebuild();
}

void Board::Rebuild() {
  for (auto& v : byPort_) v.clear();
  for (auto& v : misoPort_) v.clear();
  for (auto& v : mosiPort_) v.clear();
  for (Slot& s : slots_) {
    if (!s.chip) continue;
    s.inputPins.fill(0);
    for (Pin pin : {s.wiring.cs, s.wiring.mosi, s.wiring.sck}) {
      s.inputPins[static_cast<unsigned>(pin.port)] |= static_cast<uint16_t>(1u << pin.bit);
      auto& list = byPort_[static_cast<unsigned>(pin.port)];
      if (list.empty() || list.back() != &s) list.push_back(&s);
    }
    misoPort_[static_cast<unsigned>(s.wiring.miso.port)].push_back(&s);
    mosiPort_[static_cast<unsigned>(s.wiring.mosi.port)].push_back(&s);
  }
}

void Board::Fit(unsigned position, const ChipFitting& fitting) {
  if (position < 1 || position > slots_.size())
    throw std::invalid_argument("no such chip position on this board");
  config_.positions[position - 1] = fitting;
  auto& slot = slots_[position - 1];
  slot.chip = fitting.fitted ? std::make_unique<SpiNorChip>(ChipConfig(fitting, config_.timing))
                             : nullptr;
  Rebuild();
}

void Board::Remove(unsigned position) { Fit(position, ChipFitting{}); }

SpiNorChip* Board::Chip(unsigned position) {
  if (position < 1 || position > slots_.size()) return nullptr;
  return slots_[position - 1].chip.get();
}

uint32_t Board::SetupViolations() const {
  uint32_t total = 0;
  for (const Slot& s : slots_)
    if (s.chip) total += s.chip->SetupViolationCount();
  return total;
}

uint32_t Board::UnmodelledCommands() const {
  uint32_t total = 0;
  for (const Slot& s : slots_)
    if (s.chip) total += s.chip->UnmodelledCommandCount();
  return total;
}

void Board::PowerLost(SimTime now) {
  for (Slot& s : slots_)
    if (s.chip) s.chip->PowerLost(now);
  claimed_ = false;
  lastLevels_.fill(0);
}

bool Board::ComputeClaimed(const GpioPorts& gpio) const {
  // Claimed: every claim line a push-pull output driven low.
  for (unsigned p = 0; p < kPortCount; ++p) {
    const uint16_t m = claimMask_[p];
    if (!m) continue;
    const auto port = static_cast<Port>(p);
    if ((gpio.OutputMask(port) & m) != m || (gpio.OutsideLevels(port) & m) != 0) return false;
  }
  return true;
}

void Board::Feed(const GpioPorts& gpio, Slot& slot, SimTime now) {
  // While the flash tool has not claimed the chips, the machine keeps them deselected.
  if (!claimed_) {
    slot.chip->SetPins(true, false, true, now);
    return;
  }
  slot.chip->SetPins(gpio.OutsideLevel(slot.wiring.cs), gpio.OutsideLevel(slot.wiring.sck),
                     gpio.OutsideLevel(slot.wiring.mosi), now);
  CheckContention(gpio, slot);
}

void Board::CheckContention(const GpioPorts& gpio, Slot& slot) {
  const Pin mosi = slot.wiring.mosi;
  const bool mcuDrives = (gpio.OutputMask(mosi.port) >> mosi.bit) & 1;
  const bool contended = mcuDrives && slot.chip->DrivesIo0();
  if (contended && !slot.contended) ++contentions_;
  slot.contended = contended;
}

void Board::PortChanged(const GpioPorts& gpio, Port p, SimTime now) {
  const auto index = static_cast<unsigned>(p);
  const uint16_t changed = gpio.OutsideLevels(p) ^ lastLevels_[index];
  lastLevels_[index] = gpio.OutsideLevels(p);
  if (claimMask_[index]) {
    const bool claimed = ComputeClaimed(gpio);
    if (claimed != claimed_) {
      claimed_ = claimed;
      AllChanged(gpio, now);
      return;
    }
  }
  // Pin modes may have changed without a level change; those matter to claims and to a
  // chip that drives its MOSI pin.
  for (Slot* s : byPort_[index])
    if (s->inputPins[index] & changed) Feed(gpio, *s, now);
  for (Slot* s : mosiPort_[index]) CheckContention(gpio, *s);
}

void Board::AllChanged(const GpioPorts& gpio, SimTime now) {
  claimed_ = ComputeClaimed(gpio);
  for (unsigned p = 0; p < kPortCount; ++p) lastLevels_[p] = gpio.OutsideLevels(static_cast<Port>(p));
  for (Slot& s : slots_)
    if (s.chip) Feed(gpio, s, now);
}

ExternalDrive Board::DriveOn(Port p) const {
  ExternalDrive d;
  if (!claimed_) return d;
  for (const Slot* s : misoPort_[static_cast<unsigned>(p)]) {
    if (!s->chip->DrivesMiso()) continue;
    const auto m = static_cast<uint16_t>(1u << s->wiring.miso.bit);
    d.mask |= m;
    if (s->chip->Miso()) d.levels |= m;
  }
  for (const Slot* s : mosiPort_[static_cast<unsigned>(p)]) {
    if (!s->chip->DrivesIo0()) continue;
    const auto m = static_cast<uint16_t>(1u << s->wiring.mosi.bit);
    d.mask |= m;
    if (s->chip->Io0()) d.levels |= m;
  }
  return d;
}

}  // namespace q9::sim
