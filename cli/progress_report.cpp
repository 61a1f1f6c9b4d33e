#include "cli/progress_report.h"

#include <algorithm>
#include <cmath>

namespace q9::cli {
namespace {

constexpr auto kLineEvery = std::chrono::seconds(5);
constexpr auto kTickEvery = std::chrono::seconds(1);
constexpr int kLineStepPercent = 10;
constexpr int kBarWidth = 24;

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

ProgressReport::ProgressReport(Style style, std::string prefix, Sizes sizes, std::FILE* out)
    : style_(style), prefix_(std::move(prefix)), sizes_(sizes), out_(out) {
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

std::string ProgressReport::PhaseOf(int line, const std::string& text) {
  if (line == 1) {
    if (text == "Falsh tools...") return "flash tool";
    if (text == "Erase FLASH,wait...") return "q9 erase";
    if (text == "Write Q9 flash...") return "q9 blocks";
    if (text == "Write Q9 flash,Verify...") return "q9 verify";
  }
  if (line == 2) {
    if (text == "Write GD32..." || text == "Write STM32...") return "mcu write";
    if (text == "Write GD32...verify..." || text == "Write STM32...verify...") return "mcu verify";
    if (text == "Unprotect the Flash! Wait...") return "mcu unprotect";
  }
  return {};
}

void ProgressReport::Status(int line, const std::string& text) {
  if (style_ == Style::None) return;
  const std::string phase = PhaseOf(line, text);
  std::lock_guard lock(mutex_);
  End();
  if (phase.empty()) return;
  uint64_t bytes = 0;
  if (phase == "flash tool") bytes = sizes_.flashTool;
  if (phase == "q9 blocks") bytes = sizes_.q9Transfer;
  if (phase == "mcu write" || phase == "mcu verify") bytes = sizes_.mcu;
  Begin(phase, bytes);
}

void ProgressReport::Percent(int percent) {
  if (style_ == Style::None) return;
  std::lock_guard lock(mutex_);
  percent_ = std::clamp(percent, 0, 100);
  Show(false);
}

void ProgressReport::ClearBar() {
  std::lock_guard lock(mutex_);
  if (!barShown_) return;
  std::fprintf(out_, "\r%*s\r", 79, "");
  std::fflush(out_);
  barShown_ = false;
}

void ProgressReport::Begin(const std::string& phase, uint64_t bytes) {
  phase_ = phase;
  bytes_ = bytes;
  percent_ = 0;
  shownPercent_ = -1;
  began_ = Clock::now();
  Show(true);
}

void ProgressReport::End() {
  if (barShown_) {
    std::fprintf(out_, "\r%*s\r", 79, "");
    std::fflush(out_);
    barShown_ = false;
  }
  phase_.clear();
}

void ProgressReport::Show(bool force) {
  if (phase_.empty()) return;
  const Clock::time_point now = Clock::now();
  const double seconds = Seconds(now - began_);
  const uint64_t done = bytes_ * static_cast<uint64_t>(percent_) / 100;
  std::string text = prefix_ + phase_;
  if (style_ == Style::Lines) {
    const bool step = percent_ / kLineStepPercent > shownPercent_ / kLineStepPercent;
    if (!force && !step && now - lastLine_ < kLineEvery) return;
    if (bytes_ != 0) text += Format(" %.0f %%", percent_) + KiB(done);
    text += Format(" %.1f s", seconds);
    std::fprintf(out_, "%s\n", text.c_str());
  } else {
    if (!force && percent_ == shownPercent_) return;
    if (bytes_ != 0) {
      const int filled = percent_ * kBarWidth / 100;
      text += " [" + std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "]";
      text += Format(" %3.0f %%", percent_) + KiB(done) + " of" + KiB(bytes_);
      if (seconds > 0.5 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        text += Format(" %.1f KiB/s %.0f s left", rate / 1024,
                       static_cast<double>(bytes_ - done) / rate);
      }
    } else {
      text += Format(" %.0f s", seconds);
    }
    std::fprintf(out_, "\r%-79s", text.c_str());
    barShown_ = true;
  }
  std::fflush(out_);
  shownPercent_ = percent_;
  lastLine_ = now;
}

void ProgressReport::Tick() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    wake_.wait_for(lock, kTickEvery);
    if (ending_ || phase_.empty()) continue;
    // Lines only after 5 s of nothing; the bar's clock and rate every second.
    if (style_ == Style::Bar || Clock::now() - lastLine_ >= kLineEvery) Show(true);
  }
}

}  // namespace q9::cli
