#pragma once
// Reproducible pseudo-random bytes for test images: many zero bits, every byte value
// (command values included) somewhere in a few KiB; a different salt gives other bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace q9::test {

inline std::vector<uint8_t> PseudoRandomBytes(size_t size, uint32_t salt = 1) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 0x12345678u * salt;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

}  // namespace q9::test
