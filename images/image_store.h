#pragma once
// The firmware set that a Download writes: two 4 MiB images, their lengths, the kind of
// the last file chosen and the two file-name labels. A value the front ends own and the
// commands take.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q9 {

inline constexpr size_t kImageSize = 0x400000;  // 4 MiB each

enum class LoadedKind : uint8_t { None = 0, Hex = 1, Stb = 2, Rom = 3, RawMcu = 4 };

struct ImageStore {
  std::vector<uint8_t> mcuImage = std::vector<uint8_t>(kImageSize, 0xFF);
  std::vector<uint8_t> q9Image = std::vector<uint8_t>(kImageSize, 0xFF);
  uint32_t McuLength = 0;
  uint32_t Q9Length = 0;
  LoadedKind loadedKind = LoadedKind::None;
  std::string mcuLabel;      // Label1
  std::string q9Label;       // Label2
  std::string openFileName;  // the file last chosen in the Load File dialog, with directory
  // The last load into this image failed: it holds something other than the file chosen
  // (an earlier file, or part of a HEX file). A Download is refused until a load succeeds.
  bool mcuLoadFailed = false;
  bool q9LoadFailed = false;
};

}  // namespace q9
