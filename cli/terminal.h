#pragma once
// What the command line needs to know of the terminal a stream goes to: whether it is one,
// and how many columns it has, so that a line redrawn in place never wraps.
#include <cstdio>

namespace q9::cli {

// Whether `stream` goes to a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// The columns of the terminal `stream` goes to; 0 when it goes to none, or the system does
// not tell.
int TerminalColumns(std::FILE* stream);

}  // namespace q9::cli
