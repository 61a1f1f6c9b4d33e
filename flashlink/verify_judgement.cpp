#include "flashlink/verify_judgement.h"

#include <array>

#include "wire/flash_tool_protocol.h"

namespace q9 {
namespace {

// Position 5 carries no tag: a match there makes the plain "OK!" form.
constexpr std::array<const char*, 9> kPositionTags = {",#1", ",#2", ",#3", ",#4", nullptr,
                                                      ",#5", ",#6", ",#7", ",#8"};
// The same positions as a failure names them; position 5 has no number of its own.
constexpr std::array<const char*, 9> kPositionNames = {"#1", "#2", "#3", "#4", "position 5",
                                                       "#5", "#6", "#7", "#8"};
constexpr uint16_t kPositionFive = 1u << 4;

// The sets of positions that make a complete board, smallest first; each holds the one
// before it. Two chips, the four-chip set, the nine-chip set without position 5, and the
// whole nine-chip set. A board is judged against the smallest of them that holds every
// position where a chip answered.
constexpr std::array<uint16_t, 4> kCompleteBoards = {0x003, 0x00F, 0x1EF, 0x1FF};

// "#3 failed", "#3,#4 not found": the positions of `mask`, then `what`.
std::string NamePositions(uint16_t mask, const char* what) {
  std::string text;
  for (unsigned i = 0; i < kPositionNames.size(); ++i) {
    if (!(mask & (1u << i))) continue;
    if (!text.empty()) text += ",";
    text += kPositionNames[i];
  }
  return text + " " + what;
}

// The positions that hold the image, and those where a chip answered but does not.
VerifyJudgement Judge(uint16_t matchMask, uint16_t failedMask, uint16_t expected) {
  VerifyJudgement result;
  result.text = kVerifyText;
  result.matched = matchMask;
  if (matchMask == 0) {
    // What the positions read: chips that took the image wrongly, or none at all.
    result.text += "ERROR! ";
    result.text += failedMask ? NamePositions(failedMask, "failed") : "no chip answered";
    return result;
  }

  // Only a match at position 5 comes without tags; it comes from a nine-chip board.
  const bool plainForm = (matchMask & kPositionFive) != 0;
  if (!plainForm)
    for (unsigned i = 0; i < kPositionTags.size(); ++i)
      if ((matchMask & (1u << i)) && kPositionTags[i] != nullptr) result.text += kPositionTags[i];

  const uint16_t answered = matchMask | failedMask;
  const uint16_t board = expected != 0 ? expected : CompleteBoardHolding(answered);
  // A board found by the rules holds every chip that answered; an expected one need not.
  result.accepted = matchMask == board && failedMask == 0;
  if (result.accepted) {
    result.text += plainForm ? "OK!" : " OK!";
    return result;
  }

  // A dead or foreign chip is no chip that answered, just like an empty socket: on a board
  // that needs the position, it is a chip that was not found.
  const auto notFound = static_cast<uint16_t>(board & ~answered);
  const auto notExpected = static_cast<uint16_t>(matchMask & ~board);
  result.text += plainForm ? "ERROR!" : " ERROR!";
  std::string failures;
  auto add = [&](uint16_t mask, const char* what) {
    if (mask) failures += (failures.empty() ? "" : ", ") + NamePositions(mask, what);
  };
  add(failedMask, "failed");
  add(notFound, "not found");
  add(notExpected, "not expected");
  result.text += " " + failures;
  return result;
}

}  // namespace

uint16_t CompleteBoardHolding(uint16_t answered) {
  for (const uint16_t complete : kCompleteBoards)
    if ((answered & complete) == answered) return complete;
  return kCompleteBoards.back();
}

VerifyJudgement JudgeChipSums(const ChipSums& sums, uint16_t imageSum, uint16_t expected) {
  // The flash tool reports a position where no chip answered by a value that is never the
  // image's own sum, so an empty position cannot match whatever the image holds.
  const uint16_t absent = ftp::AbsentChipSum(imageSum);
  uint16_t matchMask = 0;
  uint16_t failedMask = 0;  // a chip answered, but with other bytes than were sent
  for (unsigned i = 0; i < sums.size(); ++i) {
    if (sums[i] == imageSum)
      matchMask = static_cast<uint16_t>(matchMask | (1u << i));
    else if (sums[i] != absent)
      failedMask = static_cast<uint16_t>(failedMask | (1u << i));
  }
  return Judge(matchMask, failedMask, expected);
}

VerifyJudgement JudgeChipOutcomes(const std::array<ChipOutcome, 9>& outcomes, uint16_t expected) {
  uint16_t matchMask = 0;
  uint16_t failedMask = 0;
  for (unsigned i = 0; i < outcomes.size(); ++i) {
    // Another maker's chip is left alone, as the original protocol leaves it: not found.
    if (outcomes[i] == ChipOutcome::Verified)
      matchMask = static_cast<uint16_t>(matchMask | (1u << i));
    else if (outcomes[i] != ChipOutcome::NoChip && outcomes[i] != ChipOutcome::Foreign)
      failedMask = static_cast<uint16_t>(failedMask | (1u << i));
  }
  return Judge(matchMask, failedMask, expected);
}

}  // namespace q9
