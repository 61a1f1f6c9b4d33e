#pragma once
// The list of --expect-chips: chip positions 1..9 as --sim-chips numbers them ("1,2,3,4").
#include <cstdint>
#include <optional>
#include <string>

namespace q9::cli {

// The positions as a mask, bit n-1 for position n; nothing when the text is not a list of
// positions 1..9 separated by commas.
std::optional<uint16_t> ParseExpectedChips(const std::string& text);

// What a command-line check says of the text: empty when it is understood.
std::string ExpectedChipsProblem(const std::string& text);

}  // namespace q9::cli
