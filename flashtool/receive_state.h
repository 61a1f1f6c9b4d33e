// What the serial receive interrupt does with each byte: command recognition in
// command state, block collection inside a receive mode. Plain logic over the
// shared receive state, so that it builds for the host as well.
#ifndef Q9_FLASHTOOL_RECEIVE_STATE_H
#define Q9_FLASHTOOL_RECEIVE_STATE_H

#include <stdint.h>

#include "wire/flash_tool_protocol.h"

namespace ft {

// The receive modes; at most one is active, and kCommandState means none.
enum RxModeKind : uint8_t {
  kCommandState = 0,
  kDownload,     // 0xC7 after 0xE5: the only mode anything serves or leaves
  kBlocks64,     // 0xE7 after 0xE5
  kBlocks1024,   // 0xD7 after 0xE5
  kBlocks4,      // 0xED after 0xEB
  kBlocks8,      // 0xD3 or 0xC3 after 0xE1
  kDropBytes,    // 0xE3 after 0xE1
};

constexpr uint32_t kRxBufferSize = q9::ftp::kBlockSize;

// Shared between the interrupt and the command loop. A download fills the two buffers in
// turn: the interrupt stores into RxBuffers[RxFill] and moves on to the other buffer when a
// block is complete, so the next block can arrive while the command loop programs this one.
// The other receive modes only ever use the first buffer. The lockstep of the protocol
// decides who owns a buffer: the host sends a block only after the answer that frees it.
extern uint8_t RxBuffers[2][kRxBufferSize];
extern volatile uint8_t RxFill;
extern volatile uint32_t RxIndex;
extern volatile uint8_t RxBlockReady;
extern volatile uint8_t RxLastByte;
extern volatile uint8_t RxMode;
// Set by the interrupt when the fast link's capability query (every byte of it, in order,
// in command state) has arrived; cleared by the command loop. The bytes still count for the
// predecessor rule like any other.
extern volatile uint8_t RxQueryHeard;
// The sum of the bytes stored since the command loop last cleared it, as the host sums
// what it sends.
extern volatile uint32_t RxSum;

inline bool DownloadActive() { return RxMode == kDownload; }
// The download block completed last; valid while RxBlockReady is 1.
inline const uint8_t* CompletedBlock() { return RxBuffers[RxFill ^ 1]; }
// Back to command state; set only by the interrupt, cleared only here.
inline void EndDownload() { RxMode = kCommandState; }

// Clears the receive mode (start-up).
void RxReset();

// Opens a download transfer as 0xC7 after 0xE5 does, for bytes that came another way (the
// fast link's receive buffer); `last` is the byte received last.
void RxEnterDownload(uint8_t last);

// Takes one received byte. Returns the byte to answer at once, or -1 for none.
int RxTake(uint8_t b);

}  // namespace ft

#endif
