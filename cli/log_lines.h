#pragma once
// The lines of a --log file, read whatever the file holds: each up to a bound, so that no
// file makes the reader hold more; a longer line is read past without being kept.
#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string_view>

namespace q9::cli {

// Hands each line of `in` to `take` (without its '\n'), and nullopt for a line longer than
// `longest`. The last line is handed on too, empty when the file ends in '\n'.
void ForEachLogLine(std::istream& in, size_t longest,
                    const std::function<void(std::optional<std::string_view>)>& take);

}  // namespace q9::cli
