/* Writes its own flash through the flash interface: unlock, erase the page at 0x0800C000,
 * program four half-words, read them back over USART1 with the status register, and at last
 * store a whole word into the flash, which the bus refuses. */
#include "rt.h"

#define FLASH_KEYR REG(0x40022004)
#define FLASH_SR REG(0x4002200C)
#define FLASH_CR REG(0x40022010)
#define FLASH_AR REG(0x40022014)

void Usart1Irq(void) {}

static void WaitIdle(void) {
  while (FLASH_SR & 1) {
  }
}

void Reset(void) {
  UsartInit(SetClock(), 460800);
  USART_CR1 &= ~(1u << 5);
  FLASH_KEYR = 0x45670123;
  FLASH_KEYR = 0xCDEF89AB;
  FLASH_CR = 2;
  FLASH_AR = 0x0800C000;
  FLASH_CR = 2 | 0x40;
  WaitIdle();
  FLASH_CR = 1;
  volatile uint16_t* to = (volatile uint16_t*)0x0800C000;
  for (uint16_t i = 0; i < 4; ++i) {
    to[i] = (uint16_t)(0x1100 * (i + 1) + i);
    WaitIdle();
  }
  for (int i = 0; i < 8; ++i) Send(((volatile uint8_t*)0x0800C000)[i]);
  Send((uint8_t)FLASH_SR);
  while (!(USART_SR & 0x40)) { /* the last byte has left the line */
  }
  *(volatile uint32_t*)0x0800C008 = 0;
  Send('X'); /* never: the store above stops the core */
  for (;;) {
  }
}
