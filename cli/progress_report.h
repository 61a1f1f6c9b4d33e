#pragma once
// The Download's progress on standard error, apart from its results. On a terminal a bar
// redrawn in place with the phase, bytes, rate and time left; elsewhere (a CI log, a file)
// one plain line when a phase begins and then at every further 10 % or after 5 s without a
// line ("q9 blocks 40 % 412 KiB 9.6 s"), also while the machine is silent in a long wait.
// The phase is told by the status lines the core shows; the times are the wall clock's.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace q9::cli {

class ProgressReport {
 public:
  enum class Style { None, Lines, Bar };
  // Bytes each phase moves, for the KiB, the rate and the time left.
  struct Sizes {
    uint64_t flashTool = 0;
    uint64_t q9Transfer = 0;
    uint64_t mcu = 0;
  };

  ProgressReport(Style style, std::string prefix, Sizes sizes, std::FILE* out = stderr);
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // A status line changed: a phase may begin or end.
  void Status(int line, const std::string& text);
  void Percent(int percent);
  // Takes the bar off the terminal before another line is written there; the next change
  // draws it again.
  void ClearBar();

  // The phase a status text begins ("q9 blocks"), or empty when it begins none.
  static std::string PhaseOf(int line, const std::string& text);

 private:
  using Clock = std::chrono::steady_clock;
  void Begin(const std::string& phase, uint64_t bytes);
  void End();
  void Show(bool force);  // with the lock held
  void Tick();

  const Style style_;
  const std::string prefix_;
  const Sizes sizes_;
  std::FILE* out_;

  std::mutex mutex_;
  std::string phase_;  // empty between phases
  uint64_t bytes_ = 0;
  int percent_ = 0;
  int shownPercent_ = -1;
  Clock::time_point began_{};
  Clock::time_point lastLine_{};
  bool barShown_ = false;

  std::condition_variable wake_;
  bool ending_ = false;
  std::thread ticker_;
};

}  // namespace q9::cli
