#include <signal.h>

#include <atomic>

#include "cli/stop_signals.h"

namespace q9::cli {
namespace {

StopRequest gStop;
std::atomic<int> gFirstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: two lock-free atomic operations.
void OnStopSignal(int signal) {
  int none = 0;
  gFirstSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  gStop.Request();
}

}  // namespace

StopRequest& ProcessStopRequest() { return gStop; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll() comes back at once and looks at the request.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int StopExitStatus() {
  const int signal = gFirstSignal.load(std::memory_order_relaxed);
  return signal == 0 ? 0 : 128 + signal;
}

const char* StopSignalName() {
  switch (gFirstSignal.load(std::memory_order_relaxed)) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "";
  }
}

}  // namespace q9::cli
