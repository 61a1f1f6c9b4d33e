#pragma once
// MCU images for tests that start as a program must (images/program_start.h): a vector
// table whose stack pointer is the end of 20 KiB of RAM and whose reset handler is the
// Thumb code right after the table. The rest of the image is the test's own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q9::test {

inline constexpr uint8_t kProgramVectors[8] = {0x00, 0x50, 0x00, 0x20,   // stack 0x20005000
                                               0x09, 0x00, 0x00, 0x08};  // reset 0x08000009

// Overwrites the first 8 bytes (an image of at least 9 bytes) with the vector table.
template <typename Bytes>
inline Bytes AsProgram(Bytes image) {
  for (size_t i = 0; i < sizeof kProgramVectors && i < image.size(); ++i)
    image[i] = static_cast<typename Bytes::value_type>(kProgramVectors[i]);
  return image;
}

// The same in place, for an image in a buffer.
inline void StartAsProgram(uint8_t* image) {
  for (size_t i = 0; i < sizeof kProgramVectors; ++i) image[i] = kProgramVectors[i];
}

}  // namespace q9::test
