#pragma once
// How the command line shows a message box that came with detail: the box's own text,
// then what it concerns and why ("Error opening file: fw.bin: No such file or directory").
#include <string>

namespace q9::cli {

// A box text that ends in a line break or space (as "...Serial Port Select\n" does) has
// them dropped before its detail, so that the detail goes on the box's last line.
inline std::string MessageWithDetail(const std::string& text, const std::string& detail) {
  if (detail.empty()) return text;
  const size_t end = text.find_last_not_of(" \r\n\t");
  return text.substr(0, end == std::string::npos ? 0 : end + 1) + ": " + detail;
}

}  // namespace q9::cli
