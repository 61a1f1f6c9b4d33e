/*
 * Checks how an image is judged by its first two words, and what the user is told when it is
 * refused. Each table row gives a stack word, a reset word and the expected message; ImageWith
 * turns the words into an image, which then goes through StartsAsProgram and, for refused rows,
 * NotAProgramMessage.
 */
#include "images/program_start.h"

#include <gtest/gtest.h>

#include <vector>

namespace q9 {
namespace {

std::vector<uint8_t> ImageWith(uint32_t stack, uint32_t reset, size_t size) {
  std::vector<uint8_t> image(size, 0xFF);
  // Both words are stored low byte first, stack at 0 and reset at 4: 0x20005000 becomes 00 50 00
  // 20. The size must be at least 8.
  for (int i = 0; i < 4; ++i) {
    image[i] = static_cast<uint8_t>(stack >> (8 * i));
    image[4 + i] = static_cast<uint8_t>(reset >> (8 * i));
  }
  return image;
}

struct StartCase {
  const char* name;
  uint32_t stack, reset;
  const char* message;  // empty: the image starts as a program
};

// A program linked from 0 is named for what it is; other images keep the bare words.
const StartCase kStartCases[] = {
    {"LinkedAtTheFlash", 0x20005000, 0x08000009, ""},
    {"LinkedAtZero", 0x20005000, 0x00000009,
     "fw.hex does not start with a program for this MCU (stack 0x20005000, reset 0x00000009): it is linked "
     "at 0x00000000; the program must be linked at 0x08000000"},
    {"TextIsNoProgram", 0x6C6C6568, 0x0000006F,
     "fw.hex does not start with a program for this MCU (stack 0x6C6C6568, reset 0x0000006F)"},
    {"ResetPastTheImageFromZero", 0x20005000, 0x00004001,
     "fw.hex does not start with a program for this MCU (stack 0x20005000, reset 0x00004001)"},
};

class ProgramStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ProgramStart, TheMessageNamesWhatIsWrong) {
  const StartCase& c = GetParam();
  // The size matters to the table: reset 0x00000009 lies inside these 0x400 bytes, while
  // 0x00004001 lies past them and so gets no hint about linking at zero.
  const std::vector<uint8_t> image = ImageWith(c.stack, c.reset, 0x400);
  EXPECT_EQ(StartsAsProgram(image), c.message[0] == '\0');
  if (c.message[0] != '\0') {
    EXPECT_EQ(NotAProgramMessage("fw.hex", image), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ProgramStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace q9
