// Bit-banged SPI (mode 0, most significant bit first) to all the selected chips of one GPIO
// port at once. The same port writes carry every command and data byte to each of them, and
// one read of the port's input register per bit samples all their MISO lines.
//
// Setup time: MOSI may change in the write that lowers SCK, but the rising edge, on which
// the chips sample MOSI, always comes in a write of its own.
#ifndef Q9_FLASHTOOL_SPI_LANE_H
#define Q9_FLASHTOOL_SPI_LANE_H

#include <stdint.h>

#include "flashtool/registers.h"

namespace ft {

// Up to four chips whose CS, MISO and MOSI share one port (SCK may lie on another). After a
// right shift of the input register by misoShift, the MISO of slot j is bit 4j + 1.
struct Lane {
  GpioPort* data;      // CS, MISO, MOSI
  GpioPort* clock;     // SCK
  uint32_t cs;         // CS of the selected chips
  uint32_t sck;        // their SCK
  uint32_t mosiHigh;   // set/reset word: MOSI high, SCK low when it is on the data port
  uint32_t mosiLow;    // set/reset word: MOSI low, SCK low when it is on the data port
  uint32_t miso;       // their MISO, unshifted
  uint8_t misoShift;
  bool clockApart;     // SCK on another port than the data
};

// SCK low, CS high, CS low: every command starts in mode 0 with CS rising first.
void LaneSelect(const Lane& lane);
void LaneDeselect(const Lane& lane);
void LaneOut(const Lane& lane, uint8_t b);
void LaneOutBytes(const Lane& lane, const uint8_t* bytes, uint32_t n);
// Select, then the command byte and a 24-bit address (higher bits are not sent).
void LaneAddressed(const Lane& lane, uint8_t command, uint32_t address);
// A command of one byte, selected and deselected.
void LaneCommand(const Lane& lane, uint8_t command);
// Reads n bytes from every slot and adds them to sums[j]: only the low 16 bits are exact,
// except for n = 1, which adds the byte itself.
void LaneSum(const Lane& lane, uint32_t n, uint32_t sums[4]);
// Reads the status register of every selected chip; the MISO bits of the busy ones. With
// `answering`, a slot that reads all ones is left out: there MISO is only pulled up, no chip
// drives it.
uint32_t LaneBusy(const Lane& lane, bool answering = false);

}  // namespace ft

#endif
