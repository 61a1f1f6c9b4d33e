#include "flashtool/usart.h"

#include "wire/flash_tool_protocol.h"
#include "flashtool/clock.h"
#include "flashtool/pins.h"
#include "flashtool/receive_state.h"
#include "flashtool/registers.h"

namespace ft {

void UsartBegin() {
  rcc::APB2ENR() |= rcc::kApb2GpioAtoG | rcc::kApb2Afio | rcc::kApb2Usart1;
  SetPinMode(MakePin(kPortA, 10), kPinInputFloating);
  SetPinMode(MakePin(kPortA, 9), kPinAltOutput50MHz);

  // The ROM bootloader may have left the port running at 8E1: start from scratch.
  usart1::CR1() = 0;
  // Divider in sixteenths, rounded: 156 (9.75) at 72 MHz, 17 (1.0625) at 8 MHz.
  SetRate(q9::ftp::kBaud);
  usart1::CR2() = 0;  // one stop bit
  usart1::CR3() = 0;  // no flow control
  RxReset();
  usart1::CR1() = usart1::kCr1Enable | usart1::kCr1TxEnable | usart1::kCr1RxEnable |
                  usart1::kCr1RxNotEmptyIrq;
  nvic::ISER(usart1::kIrq / 32) = 1u << (usart1::kIrq % 32);
  asm volatile("cpsie i" ::: "memory");
}

void SendByte(uint8_t b) {
  usart1::DR() = b;
  while (!(usart1::SR() & usart1::kSrTxEmpty)) {
  }
}

void WaitSent() {
  while (!(usart1::SR() & usart1::kSrTxComplete)) {
  }
}

namespace {

uint32_t Divider(uint32_t baud) { return (Apb2ClockHz() + baud / 2) / baud; }

}  // namespace

uint32_t RateFor(uint32_t baud, uint32_t tolerancePermille) {
  const uint32_t divider = Divider(baud);
  if (divider < 16 || divider > 0xFFFF) return 0;  // a mantissa of at least 1
  const uint32_t rate = Apb2ClockHz() / divider;
  const uint32_t off = rate > baud ? rate - baud : baud - rate;
  return uint64_t{off} * 1000 <= uint64_t{baud} * tolerancePermille ? rate : 0;
}

void SetRate(uint32_t baud) { usart1::BRR() = Divider(baud); }

void ReceiveByDma(uint8_t* ring, uint32_t size) {
  constexpr uint32_t kChannel = dma1::kUsart1RxChannel;
  rcc::AHBENR() |= rcc::kAhbDma1;
  usart1::CR1() &= ~usart1::kCr1RxNotEmptyIrq;
  dma1::CCR(kChannel) = 0;
  dma1::IFCR() = dma1::kIfcrAll;
  dma1::CPAR(kChannel) = reinterpret_cast<uint32_t>(&usart1::DR());
  dma1::CMAR(kChannel) = reinterpret_cast<uint32_t>(ring);
  dma1::CNDTR(kChannel) = size;
  dma1::CCR(kChannel) = dma1::kCcrMemoryIncrement | dma1::kCcrCircular | dma1::kCcrEnable;
  usart1::CR3() = usart1::kCr3DmaRx;
}

void ReceiveByInterrupt() {
  usart1::CR3() = 0;
  dma1::CCR(dma1::kUsart1RxChannel) = 0;
  usart1::CR1() |= usart1::kCr1RxNotEmptyIrq;
}

uint32_t DmaWriteOffset(uint32_t size) {
  const uint32_t left = dma1::CNDTR(dma1::kUsart1RxChannel);
  return left >= size ? 0 : size - left;
}

}  // namespace ft

extern "C" void ReceiveInterrupt() {
  using namespace ft;
  if (!(usart1::SR() & usart1::kSrRxNotEmpty) || !(usart1::CR1() & usart1::kCr1RxNotEmptyIrq)) return;
  const int answer = RxTake(static_cast<uint8_t>(usart1::DR()));
  // Answers only come in command state, when the transmitter is idle.
  if (answer >= 0) usart1::DR() = static_cast<uint32_t>(answer);
}
