#include <windows.h>
#include <io.h>

#include "cli/terminal.h"

namespace q9::cli {

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int TerminalColumns(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  // The window's width, not the buffer's: the buffer may be far wider than what is seen.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace q9::cli
