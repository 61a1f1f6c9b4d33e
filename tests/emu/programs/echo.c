/* Answers every byte with byte + 1 from the receive interrupt. Some bytes trigger faults
 * or a stretch with interrupts masked, to exercise the emulator. */
#include "rt.h"

static volatile uint32_t maskRequest;

void Usart1Irq(void) {
  if (!(USART_SR & 0x20)) return;
  uint8_t b = (uint8_t)USART_DR;
  switch (b) {
    case 0xF0: (void)REG(0x40000000); break;          /* APB1: nothing there */
    case 0xF1: NVIC_ISER0 = 1; NVIC_ISPR0 = 1; break;  /* an interrupt with no handler */
    case 0xF2: REG(0x08000100) = 0; break;            /* store into flash */
    case 0xF3: __asm volatile(".short 0xDE00"); break; /* undefined instruction */
    case 0xF4: maskRequest = 1; break;
    default: USART_DR = (uint8_t)(b + 1);
  }
}

void Reset(void) {
  SCB_VTOR = 0x08000000;
  UsartInit(SetClock(), 460800);
  for (;;) {
    if (maskRequest) {
      maskRequest = 0;
      __asm volatile("cpsid i");
      DelayMs(1);
      __asm volatile("cpsie i");
    }
  }
}
