#pragma once
// The command line's Ui. Results go to standard output: every status-line change as
// "line N: TEXT" (a line that is only cleared is left out), or with --quiet the verdict line
// alone. Messages and hints go to standard error: every message box on one line, as
// "message: TEXT: detail" (the lines of its text joined by an en dash).
// The progress events go to a ProgressReport, when there is one. With a prefix (the port's name,
// when several machines are Downloaded at once) every line starts with it, and each goes
// out in one write so that lines of other ports never cut into it.
#include <cstdio>
#include <string>

#include "cli/progress_report.h"
#include "ui/ui.h"

namespace q9::cli {

class TerminalUi : public Ui {
 public:
  explicit TerminalUi(std::string prefix = {}, bool quiet = false,
                      ProgressReport* progress = nullptr, std::FILE* results = stdout,
                      std::FILE* messages = stderr);

  void SetStatusLine(int line, const std::string& text) override;
  void SetProgress(int) override {}
  void ReportProgress(const ProgressEvent& event) override;
  void ShowMessage(const std::string& text) override;
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override;
  void SetFileLabel(int label, const std::string& text) override;
  void ProcessMessages() override;

  // A result of the command's own (standard output), and a note or hint (standard error),
  // each prefixed like the others.
  void PutResult(const std::string& text);
  void PutNote(const std::string& text);

  const std::string& Line(int line) const { return lines_[line >= 1 && line <= 3 ? line - 1 : 0]; }
  int MessageCount() const { return messages_; }

 private:
  void Put(std::FILE* out, const std::string& text);

  std::string prefix_;
  bool quiet_;
  ProgressReport* progress_;
  std::FILE* results_;
  std::FILE* messagesOut_;
  std::string lines_[3];
  int messages_ = 0;
};

}  // namespace q9::cli
