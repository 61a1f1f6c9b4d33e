#pragma once
// SHA-256 (FIPS 180-4), for the record of which files went into a machine.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace q9 {

class Sha256 {
 public:
  Sha256();
  void Add(std::string_view bytes);
  // The digest of everything added; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingLength_ = 0;
  uint64_t totalBytes_ = 0;
};

// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);
std::string HexDigest(const std::array<uint8_t, 32>& digest);

}  // namespace q9
