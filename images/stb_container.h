#pragma once
// The STB container: a 64-byte header ("STB", NUL, 0xFF fill, the two lengths as eight
// upper-case hex digits each at offsets 16 and 24), then McuImage[0, McuLength), then
// Q9Image[0, Q9Length). No checksum, no addresses.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ui.h"
#include "images/image_store.h"

namespace q9 {

inline constexpr size_t kStbHeaderSize = 64;

struct StbLengths {
  uint32_t mcuLength = 0;
  uint32_t q9Length = 0;
};

std::array<uint8_t, kStbHeaderSize> BuildStbHeader(StbLengths lengths);

// Reads the header at the start of a container: the first white-space separated token
// must read "STB" (up to its first NUL byte), then the two lengths as hex numbers from
// offset 16. Empty when the header cannot be read this way.
std::optional<StbLengths> ParseStbHeader(std::string_view fileBytes);

// Takes a whole container into the store. A container whose header cannot be read, whose
// lengths exceed 4 MiB or that is shorter than its header says is refused with
// "Error STB file" and the store stays as it was; otherwise both images are filled with
// 0xFF, then the two images and lengths are taken. Returns true when taken.
bool ReadStbContainer(std::string_view fileBytes, ImageStore& store, Ui& ui);

// Reads the container named by store.openFileName ("Error opening file" when it cannot
// be opened; nothing changes). Returns true when loaded; store.mcuLoadFailed and
// q9LoadFailed record it.
bool LoadStbFile(ImageStore& store, Ui& ui);

// Writes the container to fileName, replacing an existing file; the name is used as given.
// "Error opening file" when it cannot be created, "Error writing file" when the bytes did
// not all reach it; a container is written whole or not at all. Returns true when written.
bool SaveStbFile(const ImageStore& store, Ui& ui, const std::string& fileName);

}  // namespace q9
