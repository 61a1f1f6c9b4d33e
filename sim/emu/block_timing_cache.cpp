#include "sim/emu/block_timing_cache.h"

#include <algorithm>
#include <cstring>

namespace q9::sim {

BlockTimingCache::BlockTimingCache(std::span<const uint8_t> flash, std::span<const uint8_t> ram)
    : flash_(flash), ram_(ram), flashBlocks_(flash.size() / 2), ramBlocks_(ram.size() / 2), ramCode_(ram.size()) {}

const BlockTiming* BlockTimingCache::Fill(Entry& entry, const uint8_t* code, uint32_t size) {
  entry.size = static_cast<uint16_t>(size);
  entry.timing = TimeBlock(code, size);
  return &entry.timing;
}

const BlockTiming* BlockTimingCache::Find(uint32_t address, uint32_t size) {
  uint32_t offset = address;
  if (address >= kFlashBase) offset = address - kFlashBase;
  if (offset < flash_.size() && size <= flash_.size() - offset && (address < flash_.size() || address >= kFlashBase)) {
    Entry& entry = flashBlocks_[offset / 2];
    if (entry.size == size) return &entry.timing;
    return Fill(entry, flash_.data() + offset, size);
  }
  if (address < kRamBase || address - kRamBase >= ram_.size() || size > ram_.size() - (address - kRamBase))
    return nullptr;
  offset = address - kRamBase;
  Entry& entry = ramBlocks_[offset / 2];
  const uint8_t* code = ram_.data() + offset;
  if (entry.size != 0 && std::memcmp(code, ramCode_.data() + offset, std::min<uint32_t>(size, entry.size)) != 0) {
    // Code changed under a block: any other block may overlap it, so all of RAM's go.
    std::fill(ramBlocks_.begin(), ramBlocks_.end(), Entry{});
  } else if (entry.size == size) {
    return &entry.timing;
  }
  std::memcpy(ramCode_.data() + offset, code, size);
  return Fill(entry, code, size);
}

void BlockTimingCache::ForgetFlash(uint32_t offset, uint32_t size) {
  // Blocks that start in the span, and those a little before it that reach into it.
  constexpr uint32_t kLookBack = 64;
  const uint32_t from = (offset > kLookBack ? offset - kLookBack : 0) / 2;
  const uint32_t to = std::min<uint32_t>((offset + size + 1) / 2, static_cast<uint32_t>(flashBlocks_.size()));
  for (uint32_t i = from; i < to; ++i) {
    if (i * 2 + flashBlocks_[i].size > offset) flashBlocks_[i] = Entry{};
  }
}

void BlockTimingCache::ForgetAll() {
  std::fill(flashBlocks_.begin(), flashBlocks_.end(), Entry{});
  std::fill(ramBlocks_.begin(), ramBlocks_.end(), Entry{});
}

}  // namespace q9::sim
