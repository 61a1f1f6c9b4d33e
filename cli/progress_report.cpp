#include "cli/progress_report.h"

#include <algorithm>
#include <cmath>

#include "cli/progress_line.h"
#include "cli/terminal.h"

namespace q9::cli {
namespace {

constexpr auto kLineEvery = std::chrono::seconds(5);
constexpr auto kTickEvery = std::chrono::seconds(1);
constexpr int kLineStepPercent = 10;
constexpr int kUnknownColumns = 80;

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// " 412 KiB"; below 10 KiB with a tenth, so that a small image is seen to move.
std::string KiB(uint64_t bytes) {
  const double kib = static_cast<double>(bytes) / 1024;
  if (bytes < 10 * 1024) return Format(" %.1f KiB", std::floor(kib * 10) / 10);
  return Format(" %.0f KiB", std::floor(kib));
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

ProgressReport::ProgressReport(Style style, std::string prefix, std::FILE* out)
    : style_(style), prefix_(std::move(prefix)), out_(out) {
  if (style_ != Style::None) ticker_ = std::thread([this] { Tick(); });
}

ProgressReport::~ProgressReport() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard lock(mutex_);
  End();
}

void ProgressReport::Progress(const ProgressEvent& event) {
  if (style_ == Style::None) return;
  std::lock_guard lock(mutex_);
  if (step_ != event.step) {
    End();
    Begin(event.step);
  }
  if (event.total == 0 && event.done == 0) return;
  done_ = std::min(event.done, event.total);
  total_ = event.total;
  percent_ = static_cast<int>(done_ * 100 / total_);
  Show(false);
}

void ProgressReport::ClearBar() {
  std::lock_guard lock(mutex_);
  EraseBar();
}

void ProgressReport::Begin(ProgressStep step) {
  step_ = step;
  done_ = total_ = 0;
  percent_ = 0;
  shownPercent_ = -1;
  began_ = Clock::now();
  Show(true);
}

void ProgressReport::End() {
  EraseBar();
  step_.reset();
}

size_t ProgressReport::Columns() const {
  const int columns = TerminalColumns(out_);
  return static_cast<size_t>(columns > 0 ? columns : kUnknownColumns);
}

// Over the line drawn before, padded with spaces as far as that one reached, so that none
// of its characters stay behind; never past the terminal's width as it is now.
void ProgressReport::DrawBar(const std::string& line) {
  const size_t pad = barLength_ > line.size() ? std::min(barLength_, Columns() - 1) : 0;
  std::string out = "\r" + line;
  if (pad > line.size()) out.append(pad - line.size(), ' ');
  std::fwrite(out.data(), 1, out.size(), out_);
  barLength_ = std::max<size_t>(line.size(), 1);
}

void ProgressReport::EraseBar() {
  if (barLength_ == 0) return;
  std::string out(1, '\r');
  out.append(std::min(barLength_, Columns() - 1), ' ');
  out += '\r';
  std::fwrite(out.data(), 1, out.size(), out_);
  std::fflush(out_);
  barLength_ = 0;
}

void ProgressReport::Show(bool force) {
  if (!step_) return;
  const Clock::time_point now = Clock::now();
  const double seconds = Seconds(now - began_);
  const uint64_t done = done_;
  std::string text = prefix_ + std::string(StepShortName(*step_));
  if (style_ == Style::Lines) {
    const bool step = percent_ / kLineStepPercent > shownPercent_ / kLineStepPercent;
    if (!force && !step && now - lastLine_ < kLineEvery) return;
    if (total_ != 0) text += Format(" %.0f %%", percent_) + KiB(done);
    text += Format(" %.1f s", seconds);
    std::fprintf(out_, "%s\n", text.c_str());
  } else {
    if (!force && percent_ == shownPercent_) return;
    ProgressLineParts parts;
    parts.name = text;
    if (total_ != 0) {
      parts.percent = percent_;
      parts.amounts = Format(" %3.0f %%", percent_) + KiB(done) + " of" + KiB(total_);
      if (seconds > 0.5 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        parts.rate = Format(" %.1f KiB/s %.0f s left", rate / 1024,
                            static_cast<double>(total_ - done) / rate);
      }
    } else {
      parts.amounts = Format(" %.0f s", seconds);
    }
    DrawBar(FitProgressLine(parts, Columns()));
  }
  std::fflush(out_);
  shownPercent_ = percent_;
  lastLine_ = now;
}

void ProgressReport::Tick() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    wake_.wait_for(lock, kTickEvery);
    if (ending_ || !step_) continue;
    // Lines only after 5 s of nothing; the bar's clock and rate every second.
    if (style_ == Style::Bar || Clock::now() - lastLine_ >= kLineEvery) Show(true);
  }
}

}  // namespace q9::cli
