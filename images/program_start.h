#pragma once
// Whether an MCU image starts as a program for the machine's MCU (an STM32F1 or GD32F1
// Cortex-M3) must: with its vector table, whose first two words the core reads after reset
// as its initial stack pointer and the address of its reset handler. Any other file (a
// text, an image of another part, a Q9 flash image given by mistake) would be written and
// leave a machine that does not start.
#include <cstdint>
#include <span>
#include <string>

namespace q9 {

// RAM starts here on every F1 part; the largest of them (STM32F103 XL, GD32F10x XD) hold
// 96 KiB.
inline constexpr uint32_t kMcuRamBase = 0x20000000;
inline constexpr uint32_t kLargestMcuRam = 96 * 1024;
// Where the image goes.
inline constexpr uint32_t kMcuImageBase = 0x08000000;

struct VectorTable {
  uint32_t stack = 0;  // word 0, little-endian
  uint32_t reset = 0;  // word 1
};

// The first two words of the image; bytes it does not have read as 0.
VectorTable VectorTableOf(std::span<const uint8_t> image);

// A word-aligned initial stack pointer above kMcuRamBase and at most at the end of the
// largest RAM (a full-descending stack starts at the end), and a Thumb reset address (bit 0
// set) inside the image as written from kMcuImageBase.
bool StartsAsProgram(std::span<const uint8_t> image);

// "fw.bin does not start with a program for this MCU (stack 0x6C6C6568, reset 0x0000006F)"
std::string NotAProgramMessage(const std::string& fileName, std::span<const uint8_t> image);

}  // namespace q9
