#include "images/program_start.h"

#include <cstdio>

namespace q9 {
namespace {

uint32_t WordAt(std::span<const uint8_t> image, size_t offset) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i)
    if (offset + i < image.size()) word |= static_cast<uint32_t>(image[offset + i]) << (8 * i);
  return word;
}

}  // namespace

VectorTable VectorTableOf(std::span<const uint8_t> image) {
  return {WordAt(image, 0), WordAt(image, 4)};
}

bool StartsAsProgram(std::span<const uint8_t> image) {
  const VectorTable table = VectorTableOf(image);
  const bool stackInRam = table.stack % 4 == 0 && table.stack > kMcuRamBase &&
                          table.stack - kMcuRamBase <= kLargestMcuRam;
  const uint32_t entry = table.reset & ~1u;
  const bool resetInImage = (table.reset & 1u) != 0 && entry >= kMcuImageBase &&
                            entry - kMcuImageBase < image.size();
  return image.size() >= 8 && stackInRam && resetInImage;
}

std::string NotAProgramMessage(const std::string& fileName, std::span<const uint8_t> image) {
  const VectorTable table = VectorTableOf(image);
  char words[64];
  std::snprintf(words, sizeof words, "(stack 0x%08X, reset 0x%08X)", table.stack, table.reset);
  return fileName + " does not start with a program for this MCU " + words;
}

}  // namespace q9
