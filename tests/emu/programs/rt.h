/* Registers and start-up shared by the small test programs. Zero-initialised data only. */
#include <stdint.h>

#define REG(addr) (*(volatile uint32_t*)(addr))
#define RCC_CR REG(0x40021000)
#define RCC_CFGR REG(0x40021004)
#define RCC_APB2ENR REG(0x40021018)
#define FLASH_ACR REG(0x40022000)
#define GPIO(port, off) REG(0x40010800 + 0x400 * (port) + (off))
#define CRL 0x00
#define CRH 0x04
#define IDR 0x08
#define ODR 0x0C
#define BSRR 0x10
#define BRR 0x14
#define PA 0
#define PC 2
#define PD 3
#define PE 4
#define PG 6
#define AFIO_MAPR REG(0x40010004)
#define USART_SR REG(0x40013800)
#define USART_DR REG(0x40013804)
#define USART_BRR REG(0x40013808)
#define USART_CR1 REG(0x4001380C)
#define NVIC_ISER1 REG(0xE000E104)
#define NVIC_ISER0 REG(0xE000E100)
#define NVIC_ISPR0 REG(0xE000E200)
#define SCB_VTOR REG(0xE000ED08)

void Reset(void);
void Usart1Irq(void);
void Hang(void);

__attribute__((section(".vectors"), used)) static void (*const vectors[16 + 43])(void) = {
    [0] = (void (*)(void))0x20004000, [1] = Reset, [2 ... 15] = Hang, [16 ... 16 + 36] = Hang,
    [16 + 37] = Usart1Irq,            [16 + 38 ... 16 + 42] = Hang,
};

__attribute__((noinline)) void Hang(void) {
  for (;;) {
  }
}

/* n passes of 12000 iterations of a three-instruction loop. */
__attribute__((naked, noinline)) void DelayMs(uint32_t n __attribute__((unused))) {
  __asm volatile(
      "  cbz r0, 3f\n"
      "1: movw r1, #12000\n"
      "2: mov r2, r1\n"
      "  subs r1, r2, #1\n"
      "  bne 2b\n"
      "  subs r0, r0, #1\n"
      "  bne 1b\n"
      "3: bx lr\n");
}

/* HSE and PLL x9 when the crystal answers; HSI otherwise. Returns the bus clock. */
static uint32_t SetClock(void) {
  RCC_CR |= 1u << 16;
  for (uint32_t i = 0; i < 0xFFFF; ++i)
    if (RCC_CR & (1u << 17)) {
      FLASH_ACR = 0x12;
      RCC_CFGR = (1u << 16) | (7u << 18);
      RCC_CR |= 1u << 24;
      while (!(RCC_CR & (1u << 25))) {
      }
      RCC_CFGR |= 2;
      while ((RCC_CFGR & 0xC) != 8) {
      }
      return 72000000;
    }
  return 8000000;
}

static void UsartInit(uint32_t pclk, uint32_t baud) {
  RCC_APB2ENR |= 0x1FD | (1u << 14);
  GPIO(PA, CRH) = (GPIO(PA, CRH) & ~0xFF0u) | 0x4B0; /* PA9 AF push-pull, PA10 floating */
  uint32_t div16 = (pclk + baud / 2) / baud;          /* 16 x USARTDIV */
  USART_BRR = div16;
  USART_CR1 = (1u << 13) | (1u << 5) | (1u << 3) | (1u << 2);
  NVIC_ISER1 = 1u << (37 - 32);
}

__attribute__((unused)) static void Send(uint8_t b) {
  while (!(USART_SR & 0x80)) {
  }
  USART_DR = b;
}
