#include "cli/terminal_ui.h"

#include <string>
#include <utility>

#include "app/download_journal.h"

namespace q9::cli {

TerminalUi::TerminalUi(std::string prefix, bool quiet, ProgressReport* progress,
                       std::FILE* results, std::FILE* messages)
    : prefix_(std::move(prefix)), quiet_(quiet), progress_(progress), results_(results),
      messagesOut_(messages) {}

void TerminalUi::Put(std::FILE* out, const std::string& text) {
  if (progress_) progress_->ClearBar();
  // A note may hold line breaks: every line it makes carries the prefix.
  std::string whole = prefix_;
  for (char c : text) {
    whole += c;
    if (c == '\n') whole += prefix_;
  }
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), out);
  std::fflush(out);
}

void TerminalUi::PutResult(const std::string& text) { Put(results_, text); }

void TerminalUi::PutNote(const std::string& text) { Put(messagesOut_, text); }

void TerminalUi::SetStatusLine(int line, const std::string& text) {
  if (line >= 1 && line <= 3) lines_[line - 1] = text;
  if (!text.empty() && !(quiet_ && line != 3))
    PutResult("line " + std::to_string(line) + ": " + text);
}

void TerminalUi::ReportProgress(const ProgressEvent& event) {
  if (progress_) progress_->Progress(event);
}

// A message box's title, text and detail on one line ("message: TEXT: detail"), as the
// record's ending has them: a log or a grep sees the whole message in one line.
void TerminalUi::ShowMessage(const std::string& text) { ShowDetailedMessage(text, {}); }

void TerminalUi::ShowDetailedMessage(const std::string& text, const std::string& detail) {
  ++messages_;
  PutNote("message: " + MessageLine(text, detail));
}

void TerminalUi::SetFileLabel(int /*label*/, const std::string& /*text*/) {}

void TerminalUi::ProcessMessages() { std::fflush(results_); }

}  // namespace q9::cli
