#pragma once
// Turns the flash tool's nine read-back sums into the status text and the decision whether
// the Q9 flash content counts as confirmed.
#include <array>
#include <cstdint>
#include <string>

#include "serial/download_checks.h"

namespace q9 {

inline constexpr const char* kVerifyText = "Write Q9 flash,Verify...";

using ChipSums = std::array<uint16_t, 9>;  // positions 1..9, in wire order

struct VerifyJudgement {
  std::string text;       // the status line's final text
  bool accepted = false;  // true: the Download may clear Q9VerifyFailed
  uint16_t matched = 0;   // positions whose sum equals the image's: bit n-1 for position n
};

// A position matches when its sum equals `imageSum`; one that reports
// ftp::AbsentChipSum(imageSum) held no chip that answered, and never matches. The content is
// accepted only when the matching positions are a whole board: {1,2}, {1,2,3,4},
// {1..4,6..9}, or all nine (a match at position 5 comes only from a nine-chip board). Any
// other sum is a chip that took the image wrongly. The text shows the matching positions'
// tags, then "OK!" when accepted; otherwise "ERROR!" and what failed:
// "Write Q9 flash,Verify...,#1,#2,#4 ERROR! #3 failed", "...ERROR! #6,#7 not found", and
// where nothing matched "...ERROR! #1,#2 failed" or "...ERROR! no chip answered".
// `expected` (bit n-1 for position n), when not 0, names the positions the machine type has
// in place of those rules: accepted only when exactly these match and no other chip
// answered; a match elsewhere is named as "not expected" ("...,#1,#2,#3 ERROR! #3 not
// expected").
// The smallest complete board ({1,2}, {1..4}, {1..4,6..9}, all nine) that holds every position
// of `answered` (bit n-1 for position n): the positions such a machine must have answered.
uint16_t CompleteBoardHolding(uint16_t answered);

VerifyJudgement JudgeChipSums(const ChipSums& sums, uint16_t imageSum, uint16_t expected = 0);

// The same rules and texts for the fast link's report, which says of each position whether a
// chip answered and whether it holds the image: only Verified matches, so a position where
// no chip answered never does; another maker's chip, left alone, counts as not found, as on
// the original protocol; any other chip that answered has failed.
VerifyJudgement JudgeChipOutcomes(const std::array<ChipOutcome, 9>& outcomes, uint16_t expected = 0);

}  // namespace q9
