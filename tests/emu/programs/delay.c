/* Marks the ends of DelayMs(1), DelayMs(10) and DelayMs(100) with bytes 'A' to 'D'. */
#include "rt.h"

void Usart1Irq(void) {}

void Reset(void) {
  UsartInit(SetClock(), 460800);
  USART_CR1 &= ~(1u << 5);
  Send('A');
  DelayMs(1);
  Send('B');
  DelayMs(10);
  Send('C');
  DelayMs(100);
  Send('D');
  for (;;) {
  }
}
