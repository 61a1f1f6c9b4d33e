#pragma once
// What a Download showed, in order and with its time: every status line, message box and
// hint. It passes everything on to the front end's own Ui and keeps a copy, so that the
// window can list it afterwards and the record can be made from it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/serial_port.h"
#include "ui/ui.h"

namespace q9 {

struct JournalEntry {
  enum class Kind : uint8_t { StatusLine, Message, Hint };
  Kind kind = Kind::StatusLine;
  uint32_t ms = 0;  // since the Download began, on its clock
  int line = 0;     // the status line (1..3) of a StatusLine entry
  std::string text;
  std::string detail;  // what a message box carried beyond its text
};

class DownloadJournal : public Ui {
 public:
  // `clock` is the Download's: simulated time on the simulated machine.
  DownloadJournal(Ui& inner, Clock& clock);

  // The Download begins now: later entries count from here.
  void Begin();

  void SetStatusLine(int line, const std::string& text) override;
  void SetProgress(int percent) override { inner_.SetProgress(percent); }
  void ReportProgress(const ProgressEvent& event) override {
    lastStep_ = event.step;
    inner_.ReportProgress(event);
  }
  void ShowMessage(const std::string& text) override;
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override;
  void SetFileLabel(int label, const std::string& text) override {
    inner_.SetFileLabel(label, text);
  }
  void ProcessMessages() override { inner_.ProcessMessages(); }

  // Asked at each message box for what the user can do about it ("add your user to the
  // dialout group"); a hint is kept after the message and shown in the box below its detail.
  void SetHintSource(std::function<std::string()> hintForLastMessage) {
    hintSource_ = std::move(hintForLastMessage);
  }

  const std::vector<JournalEntry>& Entries() const { return entries_; }
  uint32_t ElapsedMs();
  // The step the Download reported last; none before its first.
  std::optional<ProgressStep> LastStep() const { return lastStep_; }
  // The status line's text as it stands (1..3).
  std::string Line(int line) const;
  // Every message box in order, each with its detail after a colon, as the record has them.
  std::vector<std::string> Messages() const;

 private:
  void Note(JournalEntry::Kind kind, int line, const std::string& text, const std::string& detail);

  Ui& inner_;
  Clock& clock_;
  std::function<std::string()> hintSource_;
  uint32_t startMs_;
  std::vector<JournalEntry> entries_;
  std::string lines_[3];
  std::optional<ProgressStep> lastStep_;
};

// A message box as the record and the command line keep it: its text, then what it concerns
// and why ("Error opening file: fw.bin: No such file or directory"). A text that ends in a
// line break or space (as "...Serial Port Select\n" does) has them dropped before its detail.
std::string MessageWithDetail(const std::string& text, const std::string& detail);

// A message box's text on one line: its lines without the blank ones, joined by " – ".
std::string OneLine(const std::string& text);

// "text: detail" on one line; the text alone when there is no detail.
std::string MessageLine(const std::string& text, const std::string& detail);

}  // namespace q9
