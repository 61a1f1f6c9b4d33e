/* Claims the nine-chip set, reads the JEDEC identification of positions 1 and 5 by
 * bit-banging their pins and sends the six bytes; then releases everything. */
#include "rt.h"

typedef struct { uint8_t csPort, cs, misoPort, miso, mosiPort, mosi, sckPort, sck; } Bus;
static const Bus kBus[2] = {{PE, 0, PE, 1, PE, 2, PE, 3}, {PC, 13, PC, 14, PC, 15, PA, 0}};
static const uint8_t kClaims[9][2] = {{PA, 2}, {PD, 2}, {PD, 5}, {PD, 8}, {PD, 11},
                                      {PG, 2}, {PG, 5}, {PG, 8}, {PG, 11}};

void Usart1Irq(void) {}

static void Mode(uint8_t port, uint8_t pin, uint32_t cfg) {
  uint32_t off = pin < 8 ? CRL : CRH, sh = (pin % 8) * 4;
  GPIO(port, off) = (GPIO(port, off) & ~(0xFu << sh)) | (cfg << sh);
}
static void Set(uint8_t port, uint8_t pin, int level) {
  if (level) GPIO(port, BSRR) = 1u << pin; else GPIO(port, BRR) = 1u << pin;
}
static uint8_t Xfer(const Bus* b, uint8_t out) {
  uint8_t in = 0;
  for (int i = 7; i >= 0; --i) {
    Set(b->sckPort, b->sck, 0);
    Set(b->mosiPort, b->mosi, (out >> i) & 1);
    in = (uint8_t)(in << 1) | ((GPIO(b->misoPort, IDR) >> b->miso) & 1);
    Set(b->sckPort, b->sck, 1);
  }
  return in;
}

void Reset(void) {
  UsartInit(SetClock(), 460800);
  USART_CR1 &= ~(1u << 5);
  for (int i = 0; i < 9; ++i) {
    Mode(kClaims[i][0], kClaims[i][1], 0x3);
    Set(kClaims[i][0], kClaims[i][1], 0);
  }
  for (int p = 0; p < 2; ++p) {
    const Bus* b = &kBus[p];
    Mode(b->csPort, b->cs, 0x3);
    Mode(b->mosiPort, b->mosi, 0x3);
    Mode(b->sckPort, b->sck, 0x3);
    Set(b->misoPort, b->miso, 1);
    Mode(b->misoPort, b->miso, 0x8);
    Set(b->sckPort, b->sck, 0);
    Set(b->csPort, b->cs, 1);
    Set(b->csPort, b->cs, 0);
    Xfer(b, 0x9F);
    uint8_t id[3] = {Xfer(b, 0), Xfer(b, 0), Xfer(b, 0)};
    Set(b->csPort, b->cs, 1);
    for (int i = 0; i < 3; ++i) Send(id[i]);
  }
  for (int i = 0; i < 9; ++i) Mode(kClaims[i][0], kClaims[i][1], 0x8);
  for (;;) {
  }
}
