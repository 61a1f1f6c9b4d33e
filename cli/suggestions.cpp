#include "cli/suggestions.h"

#include <algorithm>

namespace q9::cli {
namespace {

constexpr size_t kMostEdits = 2;

// Edits from a to b: insertions, deletions, changes and swaps of neighbours.
size_t Edits(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    for (const auto& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

}  // namespace

std::optional<std::string> ClosestName(const std::string& typed,
                                       const std::vector<std::string>& known) {
  std::optional<std::string> best;
  size_t bestEdits = kMostEdits + 1;
  bool tie = false;
  for (const auto& name : known) {
    // A start of the name counts as one edit: long names are often typed in part.
    const bool start = typed.size() >= 3 && name.rfind(typed, 0) == 0;
    const size_t edits = start ? std::min<size_t>(1, Edits(typed, name)) : Edits(typed, name);
    if (edits == 0) return name;
    if (edits < bestEdits) {
      best = name;
      bestEdits = edits;
      tie = false;
    } else if (edits == bestEdits && best != name) {
      tie = true;
    }
  }
  if (tie || bestEdits > kMostEdits) return std::nullopt;
  return best;
}

std::string SuggestionFor(const CLI::App& app, const std::vector<std::string>& args) {
  const CLI::App* command = nullptr;
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands({}))
    if (!sub->get_name().empty()) commands.push_back(sub->get_name());
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg.size() > 1 && arg[0] == '-') {
      const std::string name = arg.substr(0, arg.find('='));
      std::vector<std::string> known = OptionNames(app);
      if (command) {
        const std::vector<std::string> own = OptionNames(*command);
        known.insert(known.end(), own.begin(), own.end());
      }
      if (std::find(known.begin(), known.end(), name) != known.end()) continue;
      const auto meant = ClosestName(name, known);
      if (!meant) return {};
      return "unknown option '" + name + "'; did you mean '" + *meant + "'?";
    }
    if (command) continue;  // a value or a file of the command
    if (std::find(commands.begin(), commands.end(), arg) != commands.end()) {
      command = app.get_subcommand(arg);
      continue;
    }
    const auto meant = ClosestName(arg, commands);
    if (meant) return "unknown command '" + arg + "'; did you mean '" + *meant + "'?";
    std::string list;
    for (const auto& name : commands) list += (list.empty() ? "" : ", ") + name;
    return "unknown command '" + arg + "'; the commands are " + list;
  }
  return {};
}

}  // namespace q9::cli
