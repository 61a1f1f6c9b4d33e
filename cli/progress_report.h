#pragma once
// The Download's progress on standard error, apart from its results. On a terminal a bar
// redrawn in place with the phase, bytes, rate and time left, fitted to the terminal's width
// so that it never wraps; elsewhere (a CI log, a file)
// one plain line when a phase begins and then at every further 10 % or after 5 s without a
// line ("q9 blocks 40 % 412 KiB 9.6 s"), also while the machine is silent in a long wait.
// The steps and bytes are the core's progress events; the times are the wall clock's.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ui/progress_event.h"

namespace q9::cli {

class ProgressReport {
 public:
  enum class Style { None, Lines, Bar };

  // The bar is fitted to the width of `out`'s terminal, asked at each redraw so that a
  // resized window is followed (80 columns where the system does not tell).
  ProgressReport(Style style, std::string prefix, std::FILE* out = stderr);
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // A step begins, or more of its bytes are done.
  void Progress(const ProgressEvent& event);
  // Takes the bar off the terminal before another line is written there; the next change
  // draws it again.
  void ClearBar();

 private:
  using Clock = std::chrono::steady_clock;
  void Begin(ProgressStep step);
  void End();
  void Show(bool force);  // with the lock held
  void DrawBar(const std::string& line);
  void EraseBar();
  size_t Columns() const;
  void Tick();

  const Style style_;
  const std::string prefix_;
  std::FILE* out_;

  std::mutex mutex_;
  std::optional<ProgressStep> step_;  // none before the first and after the end
  uint64_t done_ = 0;
  uint64_t total_ = 0;  // 0: the step moves no bytes
  int percent_ = 0;
  int shownPercent_ = -1;
  Clock::time_point began_{};
  Clock::time_point lastLine_{};
  size_t barLength_ = 0;  // the bar's line as last drawn; 0 while none is shown

  std::condition_variable wake_;
  bool ending_ = false;
  std::thread ticker_;
};

}  // namespace q9::cli
