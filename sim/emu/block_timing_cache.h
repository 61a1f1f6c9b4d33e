#pragma once
// The timing of each translated block of code, decoded once (thumb_timing.h) and kept by
// address. Flash blocks stay until the flash changes under them; a RAM block is checked
// against a copy of its bytes on every use, since the program, DMA or exception frames may
// store over RAM that held code, and unicorn translates such code anew by itself.
#include <cstdint>
#include <span>
#include <vector>

#include "sim/emu/thumb_timing.h"

namespace q9::sim {

class BlockTimingCache {
 public:
  static constexpr uint32_t kFlashBase = 0x08000000, kRamBase = 0x20000000;

  BlockTimingCache(std::span<const uint8_t> flash, std::span<const uint8_t> ram);

  // The timing of the `size` bytes at `address`; nullptr where neither flash (nor its alias
  // at 0) nor RAM holds them all.
  const BlockTiming* Find(uint32_t address, uint32_t size);

  void ForgetFlash(uint32_t offset, uint32_t size);
  void ForgetAll();

 private:
  struct Entry {
    uint16_t size = 0;  // 0: nothing known
    BlockTiming timing;
  };
  const BlockTiming* Fill(Entry& entry, const uint8_t* code, uint32_t size);

  std::span<const uint8_t> flash_, ram_;
  std::vector<Entry> flashBlocks_, ramBlocks_;  // by halfword
  std::vector<uint8_t> ramCode_;  // each cached RAM block's bytes as they were decoded
};

}  // namespace q9::sim
