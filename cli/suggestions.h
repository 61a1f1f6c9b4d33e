#pragma once
// "did you mean ...?" for a command line that was not understood: a mistyped subcommand
// or option is matched against the ones q9flash has.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace q9::cli {

// The name among `known` that `typed` most likely meant: within two edits (a letter
// added, left out, changed, or two swapped), or `typed` being the start of it; none when
// nothing is that close or two are equally close.
std::optional<std::string> ClosestName(const std::string& typed,
                                       const std::vector<std::string>& known);

// For the arguments of a command line that did not parse: the first word that is neither a
// subcommand nor an option the command has, with what it most likely meant, as
// "unknown command 'downlaod'; did you mean 'download'?" (an unknown command without a
// close one gets the list of commands). Empty when there is no such word, or no option
// close to it.
std::string SuggestionFor(const CLI::App& app, const std::vector<std::string>& args);

}  // namespace q9::cli
