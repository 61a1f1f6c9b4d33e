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

bool StackInRam(uint32_t stack) {
  return stack % 4 == 0 && stack > kMcuRamBase && stack - kMcuRamBase <= kLargestMcuRam;
}

}  // namespace

VectorTable VectorTableOf(std::span<const uint8_t> image) {
  return {WordAt(image, 0), WordAt(image, 4)};
}

bool StartsAsProgram(std::span<const uint8_t> image) {
  const VectorTable table = VectorTableOf(image);
  const bool stackInRam = StackInRam(table.stack);
  const uint32_t entry = table.reset & ~1u;
  const bool resetInImage = (table.reset & 1u) != 0 && entry >= kMcuImageBase &&
                            entry - kMcuImageBase < image.size();
  return image.size() >= 8 && stackInRam && resetInImage;
}

std::string NotAProgramMessage(const std::string& fileName, std::span<const uint8_t> image) {
  const VectorTable table = VectorTableOf(image);
  char words[64];
  std::snprintf(words, sizeof words, "(stack 0x%08X, reset 0x%08X)", table.stack, table.reset);
  std::string message = fileName + " does not start with a program for this MCU " + words;
  // A program linked from address 0 (the alias the flash has at reset) has its reset
  // handler inside the image's first bytes counted from 0: the linker script is wrong.
  const uint32_t entry = table.reset & ~1u;
  if (StackInRam(table.stack) && (table.reset & 1u) != 0 && entry < kMcuImageBase && entry < image.size())
    message += ": it is linked at 0x00000000; the program must be linked at 0x08000000";
  return message;
}

}  // namespace q9
