#include "app/download_journal.h"

namespace q9 {

DownloadJournal::DownloadJournal(Ui& inner, Clock& clock)
    : inner_(inner), clock_(clock), startMs_(clock.TickMs()) {}

void DownloadJournal::Begin() {
  startMs_ = clock_.TickMs();
  entries_.clear();
  lastStep_.reset();
}

uint32_t DownloadJournal::ElapsedMs() {
  // The tick wraps; the unsigned difference does not mind.
  return static_cast<uint32_t>(clock_.TickMs() - startMs_);
}

void DownloadJournal::Note(JournalEntry::Kind kind, int line, const std::string& text,
                           const std::string& detail) {
  entries_.push_back({kind, ElapsedMs(), line, text, detail});
}

void DownloadJournal::SetStatusLine(int line, const std::string& text) {
  if (line >= 1 && line <= 3) lines_[line - 1] = text;
  Note(JournalEntry::Kind::StatusLine, line, text, {});
  inner_.SetStatusLine(line, text);
}

void DownloadJournal::ShowMessage(const std::string& text) { ShowDetailedMessage(text, {}); }

void DownloadJournal::ShowDetailedMessage(const std::string& text, const std::string& detail) {
  Note(JournalEntry::Kind::Message, 0, text, detail);
  const std::string hint = hintSource_ ? hintSource_() : std::string();
  if (!hint.empty()) Note(JournalEntry::Kind::Hint, 0, hint, {});
  const std::string shown = hint.empty() ? detail : detail.empty() ? hint : detail + "\n\n" + hint;
  if (shown.empty()) {
    inner_.ShowMessage(text);
  } else {
    inner_.ShowDetailedMessage(text, shown);
  }
}

std::string DownloadJournal::Line(int line) const {
  return line >= 1 && line <= 3 ? lines_[line - 1] : std::string();
}

std::vector<std::string> DownloadJournal::Messages() const {
  std::vector<std::string> out;
  for (const JournalEntry& e : entries_)
    if (e.kind == JournalEntry::Kind::Message)
      out.push_back(MessageWithDetail(e.text, e.detail));
  return out;
}

std::string MessageWithDetail(const std::string& text, const std::string& detail) {
  if (detail.empty()) return text;
  const size_t end = text.find_last_not_of(" \r\n\t");
  return text.substr(0, end == std::string::npos ? 0 : end + 1) + ": " + detail;
}

std::string OneLine(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    const size_t first = part.find_first_not_of(" \t\r");
    const size_t last = part.find_last_not_of(" \t\r");
    if (first != std::string::npos) {
      if (!out.empty()) out += " \xE2\x80\x93 ";  // an en dash
      out += part.substr(first, last - first + 1);
    }
    at = end + 1;
  }
  return out;
}

std::string MessageLine(const std::string& text, const std::string& detail) {
  const std::string firstDetail = OneLine(detail);
  return firstDetail.empty() ? OneLine(text) : OneLine(text) + ": " + firstDetail;
}

}  // namespace q9
