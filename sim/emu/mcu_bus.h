#pragma once
// The MCU's peripheral map as the CPU sees it: AFIO, GPIO A-G and USART1 on APB2; DMA1,
// RCC, the flash interface and the CRC unit on AHB; the NVIC and the system control block.
// Every access the emulated CPU makes into these ranges is dispatched here; the board's
// chips hear the GPIO.
#include <cstdint>
#include <string>

#include "sim/emu/board.h"
#include "sim/emu/crc_unit.h"
#include "sim/emu/dma.h"
#include "sim/emu/flash_interface.h"
#include "sim/emu/gpio.h"
#include "sim/emu/rcc.h"
#include "sim/emu/usart.h"

namespace q9::sim {

// What the bus needs from the core that drives it.
class BusEvents {
 public:
  virtual ~BusEvents() = default;
  virtual SimTime BusNow() const = 0;
  virtual uint32_t Pclk2() const = 0;
  // A peripheral changed something the run loop must look at before the next block.
  virtual void Attention() = 0;
  // An access to an address where nothing answers: the emulation stops with this message.
  virtual void BusFault(std::string message) = 0;
  // RCC changed the core or bus clock, or ACR the flash wait states.
  virtual void ClocksChanged() = 0;
  // A DMA channel stores `size` bytes of `value` at `address`; false where no memory is.
  virtual bool DmaWrite(uint32_t address, uint32_t value, unsigned size) = 0;
  // Core clock cycles since the program started, for the DWT cycle counter.
  virtual uint64_t BusCycles() const = 0;
};

class McuBus {
 public:
  static constexpr uint32_t kApb2Base = 0x40010000, kApb2Size = 0x4000;
  // DMA1, RCC, the flash interface and the CRC unit, 0x1000 apart.
  static constexpr uint32_t kAhbBase = 0x40020000, kAhbSize = 0x4000;
  static constexpr uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;
  static constexpr uint32_t kDwtBase = 0xE0001000, kDwtSize = 0x1000;

  McuBus(Board& board, BusEvents& events, bool crystal, FlashInterface& flash);

  // Reset: every peripheral at its reset value, every pin floating.
  void Reset(SimTime now);

  // Accesses by offset into each range; `size` is 1, 2 or 4 bytes.
  uint64_t Apb2Read(uint32_t offset, unsigned size);
  void Apb2Write(uint32_t offset, unsigned size, uint64_t value);
  uint64_t AhbRead(uint32_t offset, unsigned size);
  void AhbWrite(uint32_t offset, unsigned size, uint64_t value);
  uint64_t ScsRead(uint32_t offset, unsigned size);
  void ScsWrite(uint32_t offset, unsigned size, uint64_t value);
  // The data watchpoint unit: its control register and the cycle counter, which counts while
  // DEMCR.TRCENA and CTRL.CYCCNTENA are both set.
  uint64_t DwtRead(uint32_t offset, unsigned size);
  void DwtWrite(uint32_t offset, unsigned size, uint64_t value);

  // The NVIC as the core's exception logic uses it.
  uint64_t ReadyIrqs() const { return nvicPending_ & nvicEnabled_; }
  void TakeIrq(unsigned irq) { nvicPending_ &= ~(1ull << irq); }
  void SetActiveException(unsigned exception) { activeException_ = exception; }
  unsigned ActiveException() const { return activeException_; }
  // Peripheral interrupt lines that are high pend their IRQ.
  void UpdateIrqLines();
  // A character from the host reaches USART1; its DMA request is served at once.
  void DeliverRx(const WireByte& byte, uint32_t pclk2);

  GpioPorts& Gpio() { return gpio_; }
  const GpioPorts& Gpio() const { return gpio_; }
  Usart& Usart1() { return usart_; }
  const Usart& Usart1() const { return usart_; }
  Rcc& Clocks() { return rcc_; }
  const Rcc& Clocks() const { return rcc_; }
  const Dma& Dma1() const { return dma_; }
  const CrcUnit& Crc() const { return crc_; }
  FlashInterface& Flash() { return flash_; }
  uint32_t AfioMapr() const { return afioMapr_; }
  uint32_t Vtor() const { return vtor_; }

 private:
  Board& board_;
  BusEvents& events_;
  GpioPorts gpio_;
  Rcc rcc_;
  Usart usart_;
  Dma dma_;
  CrcUnit crc_;
  FlashInterface& flash_;
  uint32_t afioMapr_ = 0;
  uint64_t nvicEnabled_ = 0, nvicPending_ = 0;
  unsigned activeException_ = 0;
  uint32_t vtor_ = 0;
  uint32_t demcr_ = 0, dwtCtrl_ = 0;
  uint32_t cyccntBase_ = 0;     // the count when it last started or was written
  uint64_t cyccntFrom_ = 0;     // the core's cycles at that moment
  uint32_t CycleCount() const;
};

}  // namespace q9::sim
