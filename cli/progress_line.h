#pragma once
// One line of the progress bar, fitted to the terminal's width: what does not fit is left
// out, the rate and time left first, then the bar, then the bytes, and only then is the
// step's name cut. The line never takes the last column, where some terminals wrap.
#include <cstddef>
#include <string>

namespace q9::cli {

struct ProgressLineParts {
  std::string name;     // the step: "q9 blocks"
  int percent = -1;     // -1: a step that moves no bytes, without a bar
  std::string amounts;  // " 40 % 412 KiB of 1024 KiB", or " 12 s" for a step without bytes
  std::string rate;     // " 220.1 KiB/s 3 s left"; empty until it is known
};

// The line for a terminal `columns` wide (ASCII: one byte a column).
std::string FitProgressLine(const ProgressLineParts& parts, size_t columns);

}  // namespace q9::cli
