#pragma once
// The command line's Ui: every status-line change as "line N: TEXT", every message box as
// "message: TEXT", and the gauge as a bar that redraws in place when stdout is a terminal.
// With a prefix (the port's name, when several machines are Downloaded at once) every line
// starts with it, each goes out in one write so that lines of other ports never cut into
// it, and there is no bar.
#include <cstdio>
#include <string>

#include "ui/ui.h"

namespace q9::cli {

class TerminalUi : public Ui {
 public:
  explicit TerminalUi(std::FILE* out = stdout, std::string prefix = {});
  ~TerminalUi() override;

  void SetStatusLine(int line, const std::string& text) override;
  void SetProgress(int percent) override;
  void ShowMessage(const std::string& text) override;
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override;
  void SetFileLabel(int label, const std::string& text) override;
  void ProcessMessages() override;

  // A line of the command's own, prefixed like the others.
  void PutLine(const std::string& text);

  const std::string& Line(int line) const { return lines_[line >= 1 && line <= 3 ? line - 1 : 0]; }
  int MessageCount() const { return messages_; }

 private:
  void EndBar();

  std::FILE* out_;
  std::string prefix_;
  bool bar_;
  bool barShown_ = false;
  int shown_ = -1;
  std::string lines_[3];
  int messages_ = 0;
};

}  // namespace q9::cli
