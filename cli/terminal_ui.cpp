#include "cli/terminal_ui.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <string>
#include <utility>

#include "cli/message_text.h"

namespace q9::cli {
namespace {

constexpr int kBarWidth = 40;

// Message texts end in line breaks of their own; one line of output is enough.
std::string WithoutTrailingBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool IsTerminal(std::FILE* out) {
#ifdef _WIN32
  return _isatty(_fileno(out)) != 0;
#else
  return isatty(fileno(out)) != 0;
#endif
}

}  // namespace

TerminalUi::TerminalUi(std::FILE* out, std::string prefix)
    : out_(out), prefix_(std::move(prefix)), bar_(prefix_.empty() && IsTerminal(out)) {}

TerminalUi::~TerminalUi() { EndBar(); }

void TerminalUi::EndBar() {
  if (!barShown_) return;
  std::fputc('\n', out_);
  barShown_ = false;
  shown_ = -1;
}

void TerminalUi::PutLine(const std::string& text) {
  EndBar();
  // A message box's text may hold line breaks: every line it makes carries the prefix.
  std::string whole = prefix_;
  for (char c : text) {
    whole += c;
    if (c == '\n') whole += prefix_;
  }
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), out_);
  std::fflush(out_);
}

void TerminalUi::SetStatusLine(int line, const std::string& text) {
  if (line >= 1 && line <= 3) lines_[line - 1] = text;
  PutLine("line " + std::to_string(line) + ": " + text);
}

void TerminalUi::SetProgress(int percent) {
  const int value = ClampPercent(percent);
  if (!bar_ || value == shown_) return;
  shown_ = value;
  barShown_ = true;
  const int filled = value * kBarWidth / 100;
  std::fprintf(out_, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kBarWidth - filled), ' ').c_str(), value);
  std::fflush(out_);
}

void TerminalUi::ShowMessage(const std::string& text) {
  ++messages_;
  PutLine("message: " + WithoutTrailingBreaks(text));
}

void TerminalUi::ShowDetailedMessage(const std::string& text, const std::string& detail) {
  ShowMessage(MessageWithDetail(text, detail));
}

void TerminalUi::SetFileLabel(int /*label*/, const std::string& /*text*/) {}

void TerminalUi::ProcessMessages() { std::fflush(out_); }

}  // namespace q9::cli
