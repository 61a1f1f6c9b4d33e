#pragma once
// What the core needs of a front end: the window, the command line and the tests
// each implement it. The core never prints; everything it shows goes through here.
#include <string>

#include "ui/progress_event.h"

namespace q9 {

class Ui {
 public:
  virtual ~Ui() = default;

  // Status line 1, 2 or 3 (Label3, Label4, Label5). Callers never pass other values.
  // The text replaces the whole line.
  virtual void SetStatusLine(int line, const std::string& text) = 0;

  // The gauge. Any value may be passed; the gauge shows it clamped to 0..100.
  virtual void SetProgress(int percent) = 0;

  // Where the work is: a step begins, or more of its bytes are done. Sent beside the status
  // lines and the gauge, which stay as they are; a front end that shows neither ignores it.
  virtual void ReportProgress(const ProgressEvent& event) { (void)event; }

  // A modal message box: returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;

  // The same box for a failure that concerns a file or a port. `detail` says what the text
  // itself does not: the file's name and the system's reason ("fw.bin: No such file or
  // directory"), or the reason alone where the text names the port already. The window
  // keeps its fixed texts; a front end with room for more (the command line) adds it.
  virtual void ShowDetailedMessage(const std::string& text, const std::string& detail) {
    (void)detail;
    ShowMessage(text);
  }

  // The file-name labels: 1 is Label1 (MCU side), 2 is Label2 (Q9 flash side).
  virtual void SetFileLabel(int label, const std::string& text) = 0;

  // Let the front end handle what is pending (repaint, progress output).
  virtual void ProcessMessages() = 0;
};

// Clamps a gauge value the way the gauge control does.
inline int ClampPercent(int value) { return value < 0 ? 0 : (value > 100 ? 100 : value); }

}  // namespace q9
