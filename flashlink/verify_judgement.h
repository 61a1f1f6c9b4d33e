#pragma once
// Turns the flash tool's nine read-back sums into the status text and the decision whether
// the Q9 flash content counts as confirmed.
#include <array>
#include <cstdint>
#include <string>

namespace q9 {

inline constexpr const char* kVerifyText = "Write Q9 flash,Verify...";

using ChipSums = std::array<uint16_t, 9>;  // positions 1..9, in wire order

struct VerifyJudgement {
  std::string text;       // the status line's final text
  bool accepted = false;  // true: the Download may clear Q9VerifyFailed
};

// A position matches when its sum equals `imageSum`. A position with a non-zero sum that
// does not match holds a chip that took the image wrongly, so the content is never
// accepted then, whatever the other positions show; the text stays as it would be.
VerifyJudgement JudgeChipSums(const ChipSums& sums, uint16_t imageSum);

}  // namespace q9
