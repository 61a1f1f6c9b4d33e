#include "flashlink/verify_judgement.h"

namespace q9 {
namespace {

// Position 5 carries no tag: a match there makes the plain "OK!" form.
constexpr std::array<const char*, 9> kPositionTags = {",#1", ",#2", ",#3", ",#4", nullptr,
                                                      ",#5", ",#6", ",#7", ",#8"};
constexpr unsigned kPositionFive = 4;  // index of position 5

// The sets of matching positions that make a complete board: two chips, the four-chip set,
// and the nine-chip set without position 5.
constexpr uint16_t kMaskPositions12 = 0x003;
constexpr uint16_t kMaskPositions1234 = 0x00F;
constexpr uint16_t kMaskNineWithoutFive = 0x1EF;

}  // namespace

VerifyJudgement JudgeChipSums(const ChipSums& sums, uint16_t imageSum) {
  uint16_t matchMask = 0;
  bool failedChip = false;
  for (unsigned i = 0; i < sums.size(); ++i) {
    if (sums[i] == imageSum)
      matchMask = static_cast<uint16_t>(matchMask | (1u << i));
    else if (sums[i] != 0)
      failedChip = true;
  }

  VerifyJudgement result;
  if (matchMask == 0) {
    result.text = std::string(kVerifyText) + "ERROR!";
    return result;
  }
  if (matchMask & (1u << kPositionFive)) {
    result.text = std::string(kVerifyText) + "OK!";
    result.accepted = !failedChip;
    return result;
  }
  result.text = kVerifyText;
  for (unsigned i = 0; i < sums.size(); ++i)
    if ((matchMask & (1u << i)) && kPositionTags[i] != nullptr) result.text += kPositionTags[i];
  result.text += " OK!";
  const bool completeBoard = matchMask == kMaskPositions12 || matchMask == kMaskPositions1234 ||
                             matchMask == kMaskNineWithoutFive;
  result.accepted = completeBoard && !failedChip;
  return result;
}

}  // namespace q9
