#include "cli/log_lines.h"

#include <string>

namespace q9::cli {
namespace {

constexpr size_t kReadPiece = 64 * 1024;

}  // namespace

void ForEachLogLine(std::istream& in, size_t longest,
                    const std::function<void(std::optional<std::string_view>)>& take) {
  // Lines are gathered piece by piece up to their bound; the rest of a longer one is read
  // past without being kept.
  std::string line;
  bool tooLong = false;
  std::string piece(kReadPiece, '\0');
  auto hand = [&] {
    if (tooLong) {
      take(std::nullopt);
    } else {
      take(std::string_view(line));
    }
  };
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    std::string_view rest(piece.data(), static_cast<size_t>(in.gcount()));
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (!tooLong && line.size() + part.size() > longest) {
        tooLong = true;
        line.clear();
        line.shrink_to_fit();
      }
      if (!tooLong) line.append(part);
      if (end == std::string_view::npos) break;
      hand();
      line.clear();
      tooLong = false;
      rest.remove_prefix(end + 1);
    }
  }
  hand();
}

}  // namespace q9::cli
