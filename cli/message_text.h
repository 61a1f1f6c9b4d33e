#pragma once
// How the command line shows a message box that came with detail: the box's own text,
// then what it concerns and why ("Error opening file: fw.bin: No such file or directory").
#include <string>

namespace q9::cli {

inline std::string MessageWithDetail(const std::string& text, const std::string& detail) {
  return detail.empty() ? text : text + ": " + detail;
}

}  // namespace q9::cli
