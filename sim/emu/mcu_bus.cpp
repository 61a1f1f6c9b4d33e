#include "sim/emu/mcu_bus.h"

#include <cstdio>

namespace q9::sim {
namespace {

constexpr uint32_t kAfio = 0x40010000, kGpioA = 0x40010800, kUsart1 = 0x40013800;
constexpr uint32_t kUsart1Dr = kUsart1 + Usart::kDr;
constexpr unsigned kUsart1Irq = 37;
// Offsets into the AHB range.
constexpr uint32_t kDmaOffset = 0x0000, kRccOffset = 0x1000, kFlashOffset = 0x2000,
                   kCrcOffset = 0x3000;
constexpr uint32_t kAcrOffset = kFlashOffset;
constexpr uint32_t kUsartDmaRx = 1u << 6;  // CR3.DMAR
// Debug exception and monitor control (SCS) and the DWT's registers.
constexpr uint32_t kDemcr = 0xDFC, kTrcEna = 1u << 24;
constexpr uint32_t kDwtCtrl = 0x000, kDwtCyccnt = 0x004, kCycCntEna = 1u << 0;

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

uint32_t SizeMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1; }

// A narrow access: the register, the shift of the bytes it touches, and their mask.
struct Access {
  uint32_t reg;
  unsigned shift;
  uint32_t mask;
};
Access Decode(uint32_t address, unsigned size) {
  const unsigned shift = (address & 3) * 8;
  return {address & ~3u, shift, SizeMask(size) << shift};
}

}  // namespace

McuBus::McuBus(Board& board, BusEvents& events, bool crystal, FlashInterface& flash)
    : board_(board), events_(events), rcc_(crystal), flash_(flash) {}

void McuBus::Reset(SimTime now) {
  gpio_.Reset();
  rcc_.Reset();
  usart_.Reset();
  dma_.Reset();
  crc_.Reset();
  flash_.Reset(now);
  afioMapr_ = 0;
  nvicEnabled_ = nvicPending_ = 0;
  activeException_ = 0;
  vtor_ = 0;
  demcr_ = dwtCtrl_ = cyccntBase_ = 0;
  cyccntFrom_ = 0;
  board_.AllChanged(gpio_, now);
}

void McuBus::UpdateIrqLines() {
  if (usart_.IrqLine()) nvicPending_ |= 1ull << kUsart1Irq;
}

void McuBus::DeliverRx(const WireByte& byte, uint32_t pclk2) {
  usart_.Deliver(byte, pclk2);
  constexpr unsigned kChannel = Dma::kUsart1RxChannel;
  if (!(usart_.Cr3() & kUsartDmaRx) || !(usart_.Read(Usart::kSr) & Usart::kRxne) ||
      !(rcc_.AhbEnabled() & Rcc::kDma1En) || !dma_.Ready(kChannel))
    return;
  // The request reads the data register, which clears RXNE, and stores the byte.
  const uint32_t value = usart_.Read(Usart::kDr);
  const bool fromUsart = dma_.PeripheralAddress(kChannel) == kUsart1Dr;
  dma_.Moved(kChannel, fromUsart && events_.DmaWrite(dma_.MemoryAddress(kChannel), value,
                                                     dma_.MemorySize(kChannel)));
}

// ---- APB2: AFIO, GPIO A-G, USART1; a peripheral whose clock is off reads 0, ignores writes ----

uint64_t McuBus::Apb2Read(uint32_t offset, unsigned size) {
  const uint32_t address = kApb2Base + offset;
  const Access a = Decode(address, size);
  const uint32_t apb2 = rcc_.Apb2Enabled();
  uint32_t value = 0;
  if (a.reg >= kGpioA && a.reg < kGpioA + kPortCount * 0x400) {
    const auto port = static_cast<Port>((a.reg - kGpioA) / 0x400);
    if (apb2 & (1u << (2 + static_cast<unsigned>(port))))
      value = gpio_.Read(port, a.reg & 0x3FF, board_.DriveOn(port));
  } else if (a.reg >= kUsart1 && a.reg < kUsart1 + 0x400) {
    if (apb2 & Rcc::kUsart1En) value = usart_.Read(a.reg & 0x3FF);
  } else if (a.reg >= kAfio && a.reg < kAfio + 0x400) {
    if ((apb2 & Rcc::kAfioEn) && (a.reg & 0x3FF) == 4) value = afioMapr_ & ~(7u << 24);  // SWJ_CFG reads 0
  } else {
    events_.BusFault("read from unmodelled peripheral at " + Hex(address));
  }
  return (value >> a.shift) & SizeMask(size);
}

void McuBus::Apb2Write(uint32_t offset, unsigned size, uint64_t value64) {
  const uint32_t address = kApb2Base + offset;
  const Access a = Decode(address, size);
  const uint32_t value = static_cast<uint32_t>(value64 << a.shift) & a.mask;
  const uint32_t apb2 = rcc_.Apb2Enabled();
  if (a.reg >= kGpioA && a.reg < kGpioA + kPortCount * 0x400) {
    const auto port = static_cast<Port>((a.reg - kGpioA) / 0x400);
    if (!(apb2 & (1u << (2 + static_cast<unsigned>(port))))) return;
    if (gpio_.Write(port, a.reg & 0x3FF, value, a.mask)) board_.PortChanged(gpio_, port, events_.BusNow());
  } else if (a.reg >= kUsart1 && a.reg < kUsart1 + 0x400) {
    if (!(apb2 & Rcc::kUsart1En)) return;
    usart_.Write(a.reg & 0x3FF, value, a.mask, events_.BusNow(), events_.Pclk2());
    events_.Attention();
  } else if (a.reg >= kAfio && a.reg < kAfio + 0x400) {
    if ((apb2 & Rcc::kAfioEn) && (a.reg & 0x3FF) == 4) afioMapr_ = (afioMapr_ & ~a.mask) | value;
  } else {
    events_.BusFault("write to unmodelled peripheral at " + Hex(address));
  }
}

// ---- AHB: DMA1, RCC, the flash interface and the CRC unit, 0x1000 apart ----
// DMA1 and the CRC unit answer only while their clocks are on; RCC and the flash interface
// always do. The flash interface's ACR sits with the clocks, whose wait states it sets.

uint64_t McuBus::AhbRead(uint32_t offset, unsigned size) {
  const Access a = Decode(offset, size);
  const uint32_t enabled = rcc_.AhbEnabled();
  uint32_t value = 0;
  if (a.reg >= kDmaOffset && a.reg < kDmaOffset + 0x400) {
    if (enabled & Rcc::kDma1En) value = dma_.Read(a.reg - kDmaOffset);
  } else if (a.reg >= kRccOffset && a.reg < kRccOffset + 0x400) {
    value = rcc_.Read(a.reg - kRccOffset);
  } else if (a.reg == kAcrOffset) {
    value = rcc_.ReadAcr();
  } else if (a.reg >= kCrcOffset && a.reg < kCrcOffset + 0x400) {
    if (enabled & Rcc::kCrcEn) value = crc_.Read(a.reg - kCrcOffset);
  } else if (a.reg >= kFlashOffset && a.reg < kFlashOffset + 0x400) {
    value = flash_.Read(a.reg - kFlashOffset, events_.BusNow());
  } else {
    events_.BusFault("read from unmodelled peripheral at " + Hex(kAhbBase + offset));
  }
  return (value >> a.shift) & SizeMask(size);
}

void McuBus::AhbWrite(uint32_t offset, unsigned size, uint64_t value64) {
  const Access a = Decode(offset, size);
  const uint32_t value = static_cast<uint32_t>(value64 << a.shift) & a.mask;
  const uint32_t enabled = rcc_.AhbEnabled();
  if (a.reg >= kDmaOffset && a.reg < kDmaOffset + 0x400) {
    if (enabled & Rcc::kDma1En) dma_.Write(a.reg - kDmaOffset, value, a.mask);
  } else if (a.reg >= kRccOffset && a.reg < kRccOffset + 0x400) {
    rcc_.Write(a.reg - kRccOffset, value, a.mask);
    events_.ClocksChanged();
  } else if (a.reg == kAcrOffset) {
    rcc_.WriteAcr(value, a.mask);
    events_.ClocksChanged();  // the flash's wait states
  } else if (a.reg >= kCrcOffset && a.reg < kCrcOffset + 0x400) {
    if ((enabled & Rcc::kCrcEn) && !crc_.Write(a.reg - kCrcOffset, value, a.mask))
      events_.BusFault("the CRC unit's data register takes whole words, at " +
                       Hex(kAhbBase + offset));
  } else if (a.reg >= kFlashOffset && a.reg < kFlashOffset + 0x400) {
    flash_.Write(a.reg - kFlashOffset, value, a.mask, events_.BusNow());
  } else {
    events_.BusFault("write to unmodelled peripheral at " + Hex(kAhbBase + offset));
  }
}

// ---- NVIC (enable, pending, active) and the system control block (CPUID, ICSR, VTOR) ----

uint64_t McuBus::ScsRead(uint32_t offset, unsigned size) {
  const Access a = Decode(offset, size);
  const uint32_t reg = a.reg;
  uint32_t value = 0;
  auto word = [](uint64_t bits, uint32_t index) { return static_cast<uint32_t>(bits >> (32 * index)); };
  if (reg >= 0x100 && reg < 0x108)
    value = word(nvicEnabled_, (reg - 0x100) / 4);
  else if (reg >= 0x180 && reg < 0x188)
    value = word(nvicEnabled_, (reg - 0x180) / 4);
  else if (reg >= 0x200 && reg < 0x208)
    value = word(nvicPending_, (reg - 0x200) / 4);
  else if (reg >= 0x280 && reg < 0x288)
    value = word(nvicPending_, (reg - 0x280) / 4);
  else if (reg >= 0x300 && reg < 0x308)
    value = activeException_ >= 16 ? word(1ull << (activeException_ - 16), (reg - 0x300) / 4) : 0;
  else if (reg == 0xD00)
    value = 0x411FC231;  // Cortex-M3 r1p1
  else if (reg == 0xD04)
    value = activeException_;
  else if (reg == 0xD08)
    value = vtor_;
  else if (reg == kDemcr)
    value = demcr_;
  return (value >> a.shift) & SizeMask(size);
}

void McuBus::ScsWrite(uint32_t offset, unsigned size, uint64_t value64) {
  const Access a = Decode(offset, size);
  const uint32_t reg = a.reg;
  const uint64_t value = static_cast<uint32_t>(value64 << a.shift) & a.mask;
  auto bits = [&](uint32_t base) { return value << (32 * ((reg - base) / 4)); };
  if (reg >= 0x100 && reg < 0x108)
    nvicEnabled_ |= bits(0x100);
  else if (reg >= 0x180 && reg < 0x188)
    nvicEnabled_ &= ~bits(0x180);
  else if (reg >= 0x200 && reg < 0x208)
    nvicPending_ |= bits(0x200);
  else if (reg >= 0x280 && reg < 0x288)
    nvicPending_ &= ~bits(0x280);
  else if (reg == 0xD08)
    vtor_ = static_cast<uint32_t>((vtor_ & ~a.mask) | value) & 0x3FFFFF80u;
  else if (reg == kDemcr) {
    const uint32_t count = CycleCount();
    demcr_ = static_cast<uint32_t>((demcr_ & ~a.mask) | value);
    cyccntBase_ = count;
    cyccntFrom_ = events_.BusCycles();
  }
  events_.Attention();
}

// ---- DWT: CTRL and CYCCNT ----

uint32_t McuBus::CycleCount() const {
  const bool counting = (demcr_ & kTrcEna) && (dwtCtrl_ & kCycCntEna);
  if (!counting) return cyccntBase_;
  return cyccntBase_ + static_cast<uint32_t>(events_.BusCycles() - cyccntFrom_);
}

uint64_t McuBus::DwtRead(uint32_t offset, unsigned size) {
  const Access a = Decode(offset, size);
  uint32_t value = 0;
  if (a.reg == kDwtCtrl) value = dwtCtrl_;
  else if (a.reg == kDwtCyccnt) value = CycleCount();
  return (value >> a.shift) & SizeMask(size);
}

void McuBus::DwtWrite(uint32_t offset, unsigned size, uint64_t value64) {
  const Access a = Decode(offset, size);
  const uint32_t value = static_cast<uint32_t>(value64 << a.shift) & a.mask;
  const uint32_t count = CycleCount();
  if (a.reg == kDwtCtrl) {
    dwtCtrl_ = (dwtCtrl_ & ~a.mask) | value;
    cyccntBase_ = count;
  } else if (a.reg == kDwtCyccnt) {
    cyccntBase_ = (count & ~a.mask) | value;
  } else {
    return;
  }
  cyccntFrom_ = events_.BusCycles();
}

}  // namespace q9::sim
