#include "flashtool/flash_tool_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

namespace {

uint32_t Word(std::span<const uint8_t> image, size_t index) {
  const size_t at = index * 4;
  return uint32_t{image[at]} | (uint32_t{image[at + 1]} << 8) | (uint32_t{image[at + 2]} << 16) |
         (uint32_t{image[at + 3]} << 24);
}

// What the ROM bootloader's Go relies on, and what every interrupt would jump to.
TEST(FlashToolImage, VectorTableFitsTheImage) {
  const auto image = q9::FlashToolImage();
  constexpr size_t kVectorWords = 59;
  ASSERT_GE(image.size(), kVectorWords * 4);
  EXPECT_EQ(Word(image, 0), 0x20003000u);
  for (size_t slot : {size_t{1}, size_t{2}, size_t{3}, size_t{11}, size_t{15}, size_t{16},
                      size_t{16 + 37}, size_t{58}}) {
    const uint32_t handler = Word(image, slot);
    EXPECT_EQ(handler & 1u, 1u) << "slot " << slot << " must be a Thumb address";
    EXPECT_GE(handler, 0x08000000u + kVectorWords * 4) << "slot " << slot;
    EXPECT_LT(handler, 0x08000000u + image.size()) << "slot " << slot;
  }
  for (size_t reserved : {size_t{7}, size_t{8}, size_t{9}, size_t{10}, size_t{13}}) {
    EXPECT_EQ(Word(image, reserved), 0u) << "slot " << reserved;
  }
  EXPECT_NE(Word(image, 16 + 37), Word(image, 16)) << "USART1 has a handler of its own";
}

}  // namespace
