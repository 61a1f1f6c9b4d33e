#pragma once
// MCU images for tests that start as a program must (images/program_start.h): a vector
// table whose stack pointer is the end of 20 KiB of RAM and whose reset handler, right
// after the table, is a branch to itself, so that the MCU idles when it runs the image.
// The rest of the image is the test's own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q9::test {

inline constexpr uint8_t kProgramVectors[8] = {0x00, 0x50, 0x00, 0x20,   // stack 0x20005000
                                               0x09, 0x00, 0x00, 0x08};  // reset 0x08000009
inline constexpr uint8_t kIdleLoop[2] = {0xFE, 0xE7};                    // b .
inline constexpr size_t kProgramStart = sizeof kProgramVectors + sizeof kIdleLoop;

// Overwrites the first 10 bytes (of an image of at least that many) with the vector table
// and the loop.
template <typename Bytes>
inline Bytes AsProgram(Bytes image) {
  for (size_t i = 0; i < kProgramStart && i < image.size(); ++i)
    image[i] = static_cast<typename Bytes::value_type>(
        i < sizeof kProgramVectors ? kProgramVectors[i] : kIdleLoop[i - sizeof kProgramVectors]);
  return image;
}

// The same in place, for an image in a buffer.
inline void StartAsProgram(uint8_t* image) {
  for (size_t i = 0; i < kProgramStart; ++i)
    image[i] = i < sizeof kProgramVectors ? kProgramVectors[i] : kIdleLoop[i - sizeof kProgramVectors];
}

}  // namespace q9::test
