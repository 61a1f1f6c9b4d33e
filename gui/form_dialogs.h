#pragma once
// The window's modal boxes and file dialogs. The window asks through this interface so
// that tests can answer in place of a user.
#include <optional>
#include <string>

namespace q9::gui {

class FormDialogs {
 public:
  virtual ~FormDialogs() = default;
  // A modal message box; returns when it has been closed.
  virtual void ShowMessage(const std::string& text) = 0;
  // The same box with the detail below its text (the system's reason, the file and line,
  // what to do about it). The text stays the window's own.
  virtual void ShowDetailedMessage(const std::string& text, const std::string& detail) {
    (void)detail;
    ShowMessage(text);
  }
  // The open dialog. `filter` is in the form "Name(*.ext)|*.ext|..."; the first entry is
  // selected. `fileName` is the name the dialog starts with. nullopt when cancelled.
  virtual std::optional<std::string> ChooseOpenFile(const std::string& filter,
                                                    const std::string& fileName) = 0;
  // The save dialog, without a filter. nullopt when cancelled.
  virtual std::optional<std::string> ChooseSaveFile(const std::string& fileName) = 0;
  // A question with two answers: true for `yes`, false for `no` (also when the box is
  // closed without an answer).
  virtual bool Ask(const std::string& question, const std::string& yes, const std::string& no) {
    (void)question;
    (void)yes;
    (void)no;
    return false;
  }
  // Save report…: a name ending in .json (the record) or .txt (the text), starting from
  // `fileName`. nullopt when cancelled.
  virtual std::optional<std::string> ChooseReportFile(const std::string& fileName) {
    (void)fileName;
    return std::nullopt;
  }
};

}  // namespace q9::gui
