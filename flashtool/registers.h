// Memory-mapped registers of the MCU, as far as the flash tool uses them
// (STM32F1 / GD32F1 register map, medium and high density).
#ifndef Q9_FLASHTOOL_REGISTERS_H
#define Q9_FLASHTOOL_REGISTERS_H

#include <stdint.h>

namespace ft {

using Reg = volatile uint32_t;

inline Reg& Register(uint32_t address) { return *reinterpret_cast<Reg*>(address); }

// Reset and clock control (AHB).
namespace rcc {
constexpr uint32_t kBase = 0x40021000;
inline Reg& CR() { return Register(kBase + 0x00); }
inline Reg& CFGR() { return Register(kBase + 0x04); }
inline Reg& CIR() { return Register(kBase + 0x08); }
inline Reg& AHBENR() { return Register(kBase + 0x14); }
inline Reg& APB2ENR() { return Register(kBase + 0x18); }

constexpr uint32_t kCrHsiOn = 1u << 0;
constexpr uint32_t kCrHseOn = 1u << 16;
constexpr uint32_t kCrHseReady = 1u << 17;
constexpr uint32_t kCrHseBypass = 1u << 18;
constexpr uint32_t kCrCssOn = 1u << 19;
constexpr uint32_t kCrPllOn = 1u << 24;
constexpr uint32_t kCrPllReady = 1u << 25;

constexpr uint32_t kCfgrSwMask = 3u << 0;
constexpr uint32_t kCfgrSwPll = 2u << 0;
constexpr uint32_t kCfgrSwsShift = 2;
constexpr uint32_t kCfgrSwsMask = 3u << kCfgrSwsShift;
constexpr uint32_t kCfgrSwsHse = 1u << kCfgrSwsShift;
constexpr uint32_t kCfgrSwsPll = 2u << kCfgrSwsShift;
constexpr uint32_t kCfgrHpreShift = 4;       // AHB prescaler, 4 bits
constexpr uint32_t kCfgrPpre1Div2 = 4u << 8;  // APB1 prescaler /2
constexpr uint32_t kCfgrPpre2Shift = 11;     // APB2 prescaler, 3 bits
constexpr uint32_t kCfgrPllSrcHse = 1u << 16;
constexpr uint32_t kCfgrPllXtpre = 1u << 17;  // HSE divided by 2 before the PLL
constexpr uint32_t kCfgrPllMulShift = 18;    // 4 bits: multiplier - 2
constexpr uint32_t kCfgrPllMul9 = 7u << kCfgrPllMulShift;
// Fields kept when the clock configuration is put back to reset: PLL source,
// predivider, multiplier and USB prescaler are cleared in a second step.
constexpr uint32_t kCfgrKeepPllFields = 0xF8FF0000u;
constexpr uint32_t kCfgrPllFields = 0x007F0000u;
constexpr uint32_t kCirClearAll = 0x009F0000u;  // all interrupts off, all flags cleared

constexpr uint32_t kApb2Afio = 1u << 0;
constexpr uint32_t kApb2GpioAtoG = 0x1FCu;    // GPIOA (bit 2) .. GPIOG (bit 8)
constexpr uint32_t kApb2Usart1 = 1u << 14;
constexpr uint32_t kAhbDma1 = 1u << 0;
constexpr uint32_t kAhbCrc = 1u << 6;
}  // namespace rcc

// DMA1 (AHB); channel 5 serves USART1's receive requests.
namespace dma1 {
constexpr uint32_t kBase = 0x40020000;
inline Reg& IFCR() { return Register(kBase + 0x04); }
inline Reg& CCR(uint32_t channel) { return Register(kBase + 0x08 + 20 * (channel - 1)); }
inline Reg& CNDTR(uint32_t channel) { return Register(kBase + 0x0C + 20 * (channel - 1)); }
inline Reg& CPAR(uint32_t channel) { return Register(kBase + 0x10 + 20 * (channel - 1)); }
inline Reg& CMAR(uint32_t channel) { return Register(kBase + 0x14 + 20 * (channel - 1)); }
constexpr uint32_t kUsart1RxChannel = 5;
constexpr uint32_t kCcrEnable = 1u << 0;
constexpr uint32_t kCcrCircular = 1u << 5;
constexpr uint32_t kCcrMemoryIncrement = 1u << 7;
constexpr uint32_t kIfcrAll = 0x0FFFFFFFu;
}  // namespace dma1

// The CRC calculation unit (AHB): CRC-32/MPEG-2 over the words written to DR.
namespace crc {
inline Reg& DR() { return Register(0x40023000); }
inline Reg& CR() { return Register(0x40023008); }
constexpr uint32_t kCrReset = 1u << 0;
}  // namespace crc

// Flash interface: access control register.
namespace flash {
inline Reg& ACR() { return Register(0x40022000); }
constexpr uint32_t kLatencyMask = 7u;
constexpr uint32_t kLatency2 = 2u;
constexpr uint32_t kPrefetchEnable = 1u << 4;
// The program/erase controller.
inline Reg& KEYR() { return Register(0x40022004); }
inline Reg& SR() { return Register(0x4002200C); }
inline Reg& CR() { return Register(0x40022010); }
inline Reg& AR() { return Register(0x40022014); }
constexpr uint32_t kKey1 = 0x45670123;
constexpr uint32_t kKey2 = 0xCDEF89AB;
constexpr uint32_t kSrBusy = 1u << 0;
constexpr uint32_t kSrProgramError = 1u << 2;
constexpr uint32_t kSrProtectError = 1u << 4;
constexpr uint32_t kSrEnd = 1u << 5;
constexpr uint32_t kCrProgram = 1u << 0;
constexpr uint32_t kCrPageErase = 1u << 1;
constexpr uint32_t kCrMassErase = 1u << 2;
constexpr uint32_t kCrStart = 1u << 6;
constexpr uint32_t kCrLock = 1u << 7;
}  // namespace flash

// Alternate-function I/O.
namespace afio {
inline Reg& MAPR() { return Register(0x40010004); }
constexpr uint32_t kSwjMask = 7u << 24;
constexpr uint32_t kSwjAllOff = 4u << 24;  // JTAG-DP and SW-DP disabled
}  // namespace afio

// General-purpose I/O ports A (0) to G (6), 0x400 apart.
struct GpioPort {
  Reg CRL;
  Reg CRH;
  Reg IDR;
  Reg ODR;
  Reg BSRR;
  Reg BRR;
  Reg LCKR;
};
constexpr uint32_t kGpioIdrOffset = 0x08;
constexpr uint32_t kGpioOdrOffset = 0x0C;
constexpr uint32_t kGpioABase = 0x40010800;
constexpr uint32_t kGpioStride = 0x400;
inline GpioPort& Gpio(uint32_t port) {
  return *reinterpret_cast<GpioPort*>(kGpioABase + port * kGpioStride);
}
// Four-bit pin configurations (CNF:MODE).
constexpr uint32_t kPinOutput50MHz = 0x3;     // push-pull output
constexpr uint32_t kPinAltOutput50MHz = 0xB;  // alternate-function push-pull
constexpr uint32_t kPinInputFloating = 0x4;
constexpr uint32_t kPinInputPull = 0x8;       // pull-up when ODR is 1

// USART1 (APB2).
namespace usart1 {
constexpr uint32_t kBase = 0x40013800;
inline Reg& SR() { return Register(kBase + 0x00); }
inline Reg& DR() { return Register(kBase + 0x04); }
inline Reg& BRR() { return Register(kBase + 0x08); }
inline Reg& CR1() { return Register(kBase + 0x0C); }
inline Reg& CR2() { return Register(kBase + 0x10); }
inline Reg& CR3() { return Register(kBase + 0x14); }
constexpr uint32_t kSrRxNotEmpty = 1u << 5;
constexpr uint32_t kSrTxComplete = 1u << 6;
constexpr uint32_t kSrTxEmpty = 1u << 7;
constexpr uint32_t kCr3DmaRx = 1u << 6;
constexpr uint32_t kCr1RxEnable = 1u << 2;
constexpr uint32_t kCr1TxEnable = 1u << 3;
constexpr uint32_t kCr1RxNotEmptyIrq = 1u << 5;
constexpr uint32_t kCr1TxEmptyIrq = 1u << 7;
constexpr uint32_t kCr1Enable = 1u << 13;
constexpr uint32_t kIrq = 37;
}  // namespace usart1

// Core peripherals.
namespace nvic {
inline Reg& ISER(uint32_t word) { return Register(0xE000E100 + 4 * word); }
}  // namespace nvic
namespace scb {
inline Reg& VTOR() { return Register(0xE000ED08); }
inline Reg& DEMCR() { return Register(0xE000EDFC); }
constexpr uint32_t kDemcrTrace = 1u << 24;
}  // namespace scb
// The data watchpoint unit's cycle counter: the flash tool's clock for its bounds.
namespace dwt {
inline Reg& CTRL() { return Register(0xE0001000); }
inline Reg& CYCCNT() { return Register(0xE0001004); }
constexpr uint32_t kCtrlCycleCount = 1u << 0;
}  // namespace dwt

}  // namespace ft

#endif
