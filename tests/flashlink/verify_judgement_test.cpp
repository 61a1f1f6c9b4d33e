// The judgement of the nine read-back sums, as a table: which text the status line ends
// with and whether the Q9 flash content is confirmed.
#include <gtest/gtest.h>

#include "flashlink/verify_judgement.h"

namespace q9 {
namespace {

constexpr uint16_t S = 0x3A5C;   // the image sum in most rows
constexpr uint16_t W = 0x3A5D;   // a wrong sum: a chip that took the image wrongly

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
    {"OneChipIsNotABoard", {S, 0, 0, 0, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...,#1 OK!", false},
    {"ThreeChipsIsNotABoard", {S, S, S, 0, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...,#1,#2,#3 OK!", false},
    {"EightChipsWithoutPositionFive", {S, S, S, S, 0, S, S, S, S}, S,
     "Write Q9 flash,Verify...,#1,#2,#3,#4,#5,#6,#7,#8 OK!", true},
    {"NineChips", {S, S, S, S, S, S, S, S, S}, S, "Write Q9 flash,Verify...OK!", true},
    {"PositionFiveAloneGivesThePlainForm", {0, 0, 0, 0, S, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...OK!", true},
    {"NoMatch", {W, W, W, W, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...ERROR!", false},
    {"NoChipDetected", {0, 0, 0, 0, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...ERROR!", false},
    {"NineZerosAndAnImageSummingToZero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "Write Q9 flash,Verify...OK!", true},
    {"ImageSummingToZeroOnFourChips", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "Write Q9 flash,Verify...OK!", true},
    // A failed chip keeps the texts but is never confirmed.
    {"FourChipSetWithAWrongChip", {S, S, W, S, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...,#1,#2,#4 OK!", false},
    {"TwoGoodChipsAndAWrongOne", {S, S, W, 0, 0, 0, 0, 0, 0}, S, "Write Q9 flash,Verify...,#1,#2 OK!", false},
    {"EightChipsWithAWrongOne", {S, S, S, S, 0, S, S, W, S}, S,
     "Write Q9 flash,Verify...,#1,#2,#3,#4,#5,#6,#8 OK!", false},
    {"PositionFiveMatchesButAnotherChipFailed", {S, S, S, S, S, S, W, S, S}, S, "Write Q9 flash,Verify...OK!", false},
    {"PositionFiveMatchesOnABoardOfWrongChips", {W, W, W, W, S, W, W, W, W}, S, "Write Q9 flash,Verify...OK!", false},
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

}  // namespace
}  // namespace q9
