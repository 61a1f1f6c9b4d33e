// The fast link's bit loops: SPI mode 0 to the selected chips of one lane, each clock a single
// store-multiple to the port's ODR and BSRR (the falling edge with MOSI, then the rising edge
// alone, so MOSI never changes in the write that raises SCK), and reads by the chips'
// dual-output command (3Bh), which brings two bits a clock on MISO and MOSI, with MOSI an
// input meanwhile.
//
// A lane's data port is written whole: every pin of it keeps the level it had when the lane
// was made, except the lane's CS, MOSI and SCK.
#ifndef Q9_FLASHTOOL_FAST_SPI_H
#define Q9_FLASHTOOL_FAST_SPI_H

#include <stdint.h>

#include "flashtool/chip_sets.h"
#include "flashtool/registers.h"

namespace ft {

struct FastLane {
  GpioPort* data;          // CS, MISO, MOSI
  GpioPort* clock;         // SCK: the data port, or another one (position 5 of nine)
  uint32_t selected;       // positions of the lane that take part (bit n-1: position n)
  uint32_t csBits;         // their CS pins
  uint32_t odrSelected;    // data ODR: their CS low, every MOSI high, SCK low (if there)
  uint32_t sck;            // the lane's SCK pins on the clock port
  uint32_t clockOdrLow;    // clock ODR with SCK low, when the clock is on another port
  uint32_t dataPins;       // MISO and MOSI of the selected slots: what a dual read samples
  uint32_t mosiConfigMask[2];  // CRL, CRH: the MOSI pins' configuration nibbles
  uint32_t mosiAsInput[2];     // those nibbles as inputs with pull-up
  uint32_t mosiAsOutput[2];    // and as push-pull outputs
  uint8_t first;           // position of slot 0, from 0
  uint8_t csShift;
  bool apart;              // SCK on another port than the data
  uint32_t writeWords[16][4];  // per nibble: the data ODR for each of its bits, SCK low
  uint32_t readWords[16][2];   // per nibble: the two dual-read samples it gives
};

// Makes the lane of `layout` for the positions of `mask` (bit n-1: position n), from the
// ports' levels now; false when none of its positions is in the mask.
bool MakeFastLane(FastLane& lane, const LaneLayout& layout, uint32_t mask);

void FastSelect(const FastLane& lane);
void FastDeselect(const FastLane& lane);
// n >= 1 bytes out, most significant bit first.
void FastOut(const FastLane& lane, const uint8_t* bytes, uint32_t n);
// A command byte and a 24-bit address, selected first.
void FastCommand(const FastLane& lane, uint8_t command, uint32_t address, uint32_t addressBytes);
// Reads n >= 1 bytes from addr by a dual read and compares them with `expected`; returns the
// positions that differ anywhere.
uint32_t FastReadCompare(const FastLane& lane, uint32_t addr, const uint8_t* expected, uint32_t n);
// The same against all 0xFF (erased), for n >= 1 bytes.
uint32_t FastReadBlank(const FastLane& lane, uint32_t addr, uint32_t n);
// Reads n >= 1 bytes from addr by a dual read into `out`, from the lane's first selected chip.
void FastReadInto(const FastLane& lane, uint32_t addr, uint8_t* out, uint32_t n);
// The positions of the lane whose status register reports busy.
uint32_t FastBusy(const FastLane& lane);

}  // namespace ft

#endif
