// The fast link's frames on the flash tool's side: bytes arrive by DMA in a circular buffer,
// whole frames are taken out of it with their CRC checked, and frames go out by polling.
// The frame layout is wire/fast_link_protocol.h's.
#ifndef Q9_FLASHTOOL_LINK_FRAMES_H
#define Q9_FLASHTOOL_LINK_FRAMES_H

#include <stdint.h>

namespace ft {

// What the host may send before the flash tool takes it out: the frames it has in flight,
// with room to spare. The capability answer tells the host.
constexpr uint32_t kRingSize = 4096;

struct Frame {
  uint8_t kind;
  uint16_t sequence;
  uint16_t length;
  const uint8_t* payload;  // word-aligned; valid until the next frame is taken
  uint32_t Word(uint32_t index) const;
};

enum class Arrival : uint8_t {
  Frame,          // a whole frame with a good CRC
  Damaged,        // a frame that failed its CRC, or whose bytes stopped coming
  Quiet,          // nothing whole within the bound
  OriginalStart,  // 0xE5 then 0xC7 outside any frame: the original protocol's transfer
};

// Work that may be done while no whole frame is there, a little at a time; false when
// there is none left.
using IdleWork = bool (*)();

// Receives into the circular buffer from now on (the receive interrupt off); and back.
void LinkBegin();
void LinkEnd();

struct Wait {
  uint32_t ms;                  // the bound
  bool fromLastByte = false;    // counted from the last byte that arrived, else from the call
  bool probes = false;          // answer 0xE5 outside frames and let 0xE5 0xC7 end the link
  IdleWork idle = nullptr;
};
Arrival NextFrame(Frame& frame, const Wait& wait);

void SendFrame(uint8_t kind, uint16_t sequence, const void* payload, uint32_t length);
void SendWord(uint8_t kind, uint16_t sequence, uint32_t word);

// Frames refused for their CRC since LinkBegin; the byte received last.
uint32_t DamagedFrames();
uint8_t LinkLastByte();

}  // namespace ft

#endif
