/* How long the flash tool waits for a busy chip: the datasheet maximum of each operation
 * (W25Q series) plus a quarter, polled in steps far shorter than the operation. A wait that
 * runs out leaves that chip to be read back once the transfer is over. The host's own waits
 * (flashlink/wait_limits) are built from the same figures, so keep this header free of
 * library headers: both sides include it. */
#ifndef Q9_WIRE_BUSY_LIMITS_H
#define Q9_WIRE_BUSY_LIMITS_H

namespace q9::busy {

/* The flash tool reads the status limitUs / stepUs times at most, with a pause of stepUs
 * after each busy reading; the readings themselves take a little time on top (up to about
 * 20 us a round on a nine-chip board at 72 MHz). */
struct BusyLimit {
  unsigned limitUs; /* datasheet maximum + 25 % */
  unsigned stepUs;  /* pause after a busy reading */
};

constexpr BusyLimit kStatusWrite{18750, 100};    /* tW 15 ms */
constexpr BusyLimit kPageProgram{3750, 25};      /* tPP 3 ms */
constexpr BusyLimit kSectorErase{500000, 250};   /* 4 KiB: tSE 400 ms */
constexpr BusyLimit kBlockErase{2500000, 250};   /* 64 KiB: 2 s */

constexpr unsigned kSectorSize = 4096;
constexpr unsigned kBlockEraseSize = 65536;
constexpr unsigned kPageSize = 256;

}  // namespace q9::busy

#endif
