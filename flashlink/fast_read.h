#pragma once
// Reading the Q9 flash back over the fast link: which positions answer, then every block of a
// range from one of them, compared by the flash tool with the same block of the others. Where
// they disagree, each position's own block is read and kept, so that every position's
// contents can be written out whole.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "flashlink/fast_link.h"

namespace q9 {

inline constexpr uint32_t kChipAddressSpace = 0x1000000;  // 24-bit addresses: 16 MiB

struct FoundChips {
  std::array<std::array<uint8_t, 3>, 9> jedec{};  // maker, memory type, capacity code
  uint16_t answering = 0;   // bit n-1: position n answered the JEDEC read
  uint16_t unreadable = 0;  // answering, but its capacity code names no size
  // Bytes the chip holds: from its capacity code, 0 where none answers or the code is no size.
  uint32_t Capacity(unsigned position) const;
  // The readable positions' largest capacity.
  uint32_t Largest() const;
};

// The positions of the smallest complete board holding every position that answered, where
// none answered (a dead chip, an empty socket).
uint16_t SilentPositions(const FoundChips& chips);

// Detects the chips (kChips); nothing when the flash tool does not answer within its bound.
std::optional<FoundChips> FindChips(FastLinkSession& link);

struct FastReadResult {
  enum class End : uint8_t { Read, Silent, Damaged, Stopped, Refused } end = End::Silent;
  uint32_t length = 0;
  // Each block as most of the positions that hold it read it (the lowest position's on a tie).
  std::vector<uint8_t> image;
  // Per position (0..8), its own blocks where they differ from `image`, by block address.
  std::array<std::map<uint32_t, std::vector<uint8_t>>, 9> ownBlocks;
  uint16_t read = 0;      // the positions read (bit n-1: position n)
  uint16_t differing = 0; // those with a block of their own
  uint32_t blankBlocks = 0, resent = 0;
  uint32_t refusedAt = 0;  // End::Refused: the block address the flash tool would not read

  // What `position` (0..8) holds over the range, or over its own capacity when smaller.
  std::vector<uint8_t> PositionImage(unsigned position, uint32_t capacity) const;
};

// Reads `length` bytes (a whole number of 1024-byte blocks, at most 16 MiB) from address 0 of
// the readable positions of `chips`, each block from those whose capacity holds it. A stop
// request ends it between frames. `progress` gets the percentage of blocks read.
FastReadResult FastRead(FastLinkSession& link, Clock& clock, const FoundChips& chips,
                        uint32_t length, const std::function<void(int)>& progress);

}  // namespace q9
