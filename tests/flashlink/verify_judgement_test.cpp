// The judgement of the nine read-back sums, as a table: which text the status line ends
// with and whether the Q9 flash content is confirmed.
#include <gtest/gtest.h>

#include "flashlink/verify_judgement.h"

namespace q9 {
namespace {

constexpr uint16_t S = 0x3A5C;   // the image sum in most rows
constexpr uint16_t W = 0x3A5D;   // a wrong sum: a chip that took the image wrongly
constexpr uint16_t A = 0xFFFF;   // no chip answered, for an image whose sum is 0

struct JudgementCase {
  const char* name;
  ChipSums sums;
  uint16_t imageSum;
  const char* text;
  bool accepted;
};

const JudgementCase kCases[] = {
    {"FourChipSet", {S, S, S, S, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...,#1,#2,#3,#4 OK!", true},
    {"TwoChips", {S, S, 0, 0, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...,#1,#2 OK!", true},
    {"EightChipsWithoutPositionFive", {S, S, S, S, 0, S, S, S, S}, S,
     "Write Q9 flash,Verify...,#1,#2,#3,#4,#5,#6,#7,#8 OK!", true},
    {"NineChips", {S, S, S, S, S, S, S, S, S}, S, "Write Q9 flash,Verify...OK!", true},
    {"NoMatch", {W, W, W, W, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...ERROR! #1,#2,#3,#4 failed", false},
    {"NoChipDetected", {0, 0, 0, 0, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...ERROR! no chip answered", false},
    // An image whose sum is 0: nine chips that read 0 hold it; an empty position reports A.
    {"ZeroSumImageOnNineChips", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "Write Q9 flash,Verify...OK!", true},
    {"ZeroSumImageWithNoChip", {A, A, A, A, A, A, A, A, A}, 0,
     "Write Q9 flash,Verify...ERROR! no chip answered", false},
    {"ZeroSumImageWithOneChip", {0, A, A, A, A, A, A, A, A}, 0,
     "Write Q9 flash,Verify...,#1 ERROR! #2 not found", false},
    {"ZeroSumImageWithPositionFiveEmpty", {0, 0, 0, 0, A, 0, 0, 0, 0}, 0,
     "Write Q9 flash,Verify...,#1,#2,#3,#4,#5,#6,#7,#8 OK!", true},
    {"ZeroSumImageWithAWrongChip", {0, 0, W, 0, A, A, A, A, A}, 0,
     "Write Q9 flash,Verify...,#1,#2,#4 ERROR! #3 failed", false},
    {"TheZeroSumImagesAbsentValueIsAWrongSumElsewhere", {S, S, A, A, 0, 0, 0, 0, 0}, S,
     "Write Q9 flash,Verify...,#1,#2 ERROR! #3,#4 failed", false},
    // Not a whole board: the tags as ever, then ERROR! and what failed, never OK!.
    {"OneChipIsNotABoard", {S, 0, 0, 0, 0, 0, 0, 0, 0}, S,
     "Write Q9 flash,Verify...,#1 ERROR! #2 not found", false},
    {"ThreeChipsIsNotABoard", {S, S, S, 0, 0, 0, 0, 0, 0}, S,
     "Write Q9 flash,Verify...,#1,#2,#3 ERROR! #4 not found", false},
    {"SevenOfTheEight", {S, S, S, S, 0, S, 0, S, S}, S,
     "Write Q9 flash,Verify...,#1,#2,#3,#4,#5,#7,#8 ERROR! #6 not found", false},
    {"FourChipSetWithAWrongChip", {S, S, W, S, 0, 0, 0, 0, 0}, S,
     "Write Q9 flash,Verify...,#1,#2,#4 ERROR! #3 failed", false},
    {"TwoGoodChipsAndAWrongOne", {S, S, W, 0, 0, 0, 0, 0, 0}, S,
     "Write Q9 flash,Verify...,#1,#2 ERROR! #3 failed, #4 not found", false},
    {"EightChipsWithAWrongOne", {S, S, S, S, 0, S, S, W, S}, S,
     "Write Q9 flash,Verify...,#1,#2,#3,#4,#5,#6,#8 ERROR! #7 failed", false},
    {"AWrongChipAtPositionFive", {S, S, S, S, W, S, S, S, S}, S,
     "Write Q9 flash,Verify...,#1,#2,#3,#4,#5,#6,#7,#8 ERROR! position 5 failed", false},
    // A match at position 5 comes from a nine-chip board: all nine must match. A dead or
    // foreign chip there reads 0, just like an empty socket.
    {"PositionFiveAlone", {0, 0, 0, 0, S, 0, 0, 0, 0}, S,
     "Write Q9 flash,Verify...ERROR! #1,#2,#3,#4,#5,#6,#7,#8 not found", false},
    {"PositionFiveWithOneChipSilent", {S, 0, S, S, S, S, S, S, S}, S,
     "Write Q9 flash,Verify...ERROR! #2 not found", false},
    {"PositionFiveMatchesButAnotherChipFailed", {S, S, S, S, S, S, W, S, S}, S,
     "Write Q9 flash,Verify...ERROR! #6 failed", false},
    {"PositionFiveMatchesOnABoardOfWrongChips", {W, W, W, W, S, W, W, W, W}, S,
     "Write Q9 flash,Verify...ERROR! #1,#2,#3,#4,#5,#6,#7,#8 failed", false},
};

class JudgementTable : public ::testing::TestWithParam<JudgementCase> {};

TEST_P(JudgementTable, TextAndAcceptance) {
  const JudgementCase& c = GetParam();
  const VerifyJudgement j = JudgeChipSums(c.sums, c.imageSum);
  EXPECT_EQ(j.text, c.text);
  EXPECT_EQ(j.accepted, c.accepted);
}

INSTANTIATE_TEST_SUITE_P(ChipSums, JudgementTable, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

// --expect-chips: the positions the machine type has, in place of the whole-board rules.
struct ExpectedCase {
  const char* name;
  ChipSums sums;
  uint16_t expected;
  const char* text;
  bool accepted;
  uint16_t imageSum = S;
};

const ExpectedCase kExpectedCases[] = {
    // The rules take two good chips as a two-chip board; a four-chip type needs all four.
    {"FourChipTypeWithChipsThreeAndFourDead", {S, S, 0, 0, 0, 0, 0, 0, 0}, 0x00F,
     "Write Q9 flash,Verify...,#1,#2 ERROR! #3,#4 not found", false},
    {"FourChipTypeWhole", {S, S, S, S, 0, 0, 0, 0, 0}, 0x00F, "Write Q9 flash,Verify...,#1,#2,#3,#4 OK!",
     true},
    {"TwoChipTypeWithAChipMore", {S, S, S, S, 0, 0, 0, 0, 0}, 0x003,
     "Write Q9 flash,Verify...,#1,#2,#3,#4 ERROR! #3,#4 not expected", false},
    // A type the rules know no board for: exactly its chips are fine.
    {"OddTypeWhole", {S, 0, S, 0, 0, 0, 0, 0, 0}, 0x005, "Write Q9 flash,Verify...,#1,#3 OK!", true},
    {"AWrongChipOutsideTheType", {S, S, 0, W, 0, 0, 0, 0, 0}, 0x003,
     "Write Q9 flash,Verify...,#1,#2 ERROR! #4 failed", false},
    {"NineChipTypeWithPositionFive", {S, S, S, S, S, S, S, S, S}, 0x1FF, "Write Q9 flash,Verify...OK!", true},
    {"EightChipTypeGivenANineChipBoard", {S, S, S, S, S, S, S, S, S}, 0x1EF,
     "Write Q9 flash,Verify...ERROR! position 5 not expected", false},
    {"NothingMatches", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x00F, "Write Q9 flash,Verify...ERROR! no chip answered",
     false},
    // An image whose sum is 0, chips 3 and 4 dead: the empty positions 5 to 9 are no match.
    {"ZeroSumImageFourChipTypeWithChipsThreeAndFourDead", {0, 0, A, A, A, A, A, A, A}, 0x00F,
     "Write Q9 flash,Verify...,#1,#2 ERROR! #3,#4 not found", false, 0},
    {"ZeroSumImageNineChipTypeWithOneChip", {0, A, A, A, A, A, A, A, A}, 0x1FF,
     "Write Q9 flash,Verify...,#1 ERROR! #2,#3,#4,position 5,#5,#6,#7,#8 not found", false, 0},
};

class ExpectedTable : public ::testing::TestWithParam<ExpectedCase> {};

TEST_P(ExpectedTable, TextAcceptanceAndMatchedPositions) {
  const ExpectedCase& c = GetParam();
  const VerifyJudgement j = JudgeChipSums(c.sums, c.imageSum, c.expected);
  EXPECT_EQ(j.text, c.text);
  EXPECT_EQ(j.accepted, c.accepted);
  uint16_t matched = 0;
  for (unsigned i = 0; i < c.sums.size(); ++i)
    if (c.sums[i] == c.imageSum) matched = static_cast<uint16_t>(matched | (1u << i));
  EXPECT_EQ(j.matched, matched);
}

INSTANTIATE_TEST_SUITE_P(ChipSums, ExpectedTable, ::testing::ValuesIn(kExpectedCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace q9
