#include "flashtool/usart.h"

#include "flashlink/flash_tool_protocol.h"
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
  const uint32_t baud = q9::ftp::kBaud;
  usart1::BRR() = (Apb2ClockHz() + baud / 2) / baud;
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

}  // namespace ft

extern "C" void ReceiveInterrupt() {
  using namespace ft;
  if (!(usart1::SR() & usart1::kSrRxNotEmpty) || !(usart1::CR1() & usart1::kCr1RxNotEmptyIrq)) return;
  const int answer = RxTake(static_cast<uint8_t>(usart1::DR()));
  // Answers only come in command state, when the transmitter is idle.
  if (answer >= 0) usart1::DR() = static_cast<uint32_t>(answer);
}
