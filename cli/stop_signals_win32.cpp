#include <windows.h>

#include <atomic>

#include "cli/stop_signals.h"

namespace q9::cli {
namespace {

StopRequest gStop;
std::atomic<DWORD> gFirstEvent{MAXDWORD};

// How long the console may wait for the Downloads to end after its window is closed or the
// user logs off; the system ends the process when the handler returns.
constexpr DWORD kCloseGraceMs = 3000;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  DWORD none = MAXDWORD;
  gFirstEvent.compare_exchange_strong(none, event);
  gStop.Request();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(kCloseGraceMs);
  return TRUE;
}

}  // namespace

StopRequest& ProcessStopRequest() { return gStop; }

void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int StopExitStatus() {
  switch (gFirstEvent.load()) {
    case MAXDWORD: return 0;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return 130;
    case CTRL_CLOSE_EVENT: return 129;
    default: return 143;
  }
}

const char* StopSignalName() {
  switch (gFirstEvent.load()) {
    case MAXDWORD: return "";
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console's closing";
    default: return "the end of the session";
  }
}

}  // namespace q9::cli
