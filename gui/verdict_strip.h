#pragma once
// The strip across the bottom of the window, below the form's controls: while a Download
// runs, what it is doing, for how long, and a Stop button; at its end, OK! on green or
// ERROR! on red in letters large enough to read from across the bench, the reason on one
// line and how long the Download took. A machine check that found the machine ends on a
// neutral colour: it wrote nothing, so it is neither a Download's green nor its red.
#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;

namespace q9::gui {

class VerdictStrip : public QFrame {
 public:
  enum class Look { Idle, Running, Ok, Error, Stopped, NotStarted, Checked };

  explicit VerdictStrip(QWidget* parent = nullptr);

  // Before the first Download.
  void ShowIdle(const QString& text);
  // While a Download runs; `phase` in words, `elapsed` as shown. Once a stop is asked for,
  // the Stop button waits for the Download to reach its next safe point.
  void ShowRunning(const QString& phase, const QString& elapsed, bool stopping);
  // At the end: the word on its colour, the reason, what to do next (on a line of its own;
  // empty: nothing to say), the time. The reason and the next step wrap, never cut.
  void ShowEnding(Look look, const QString& word, const QString& reason, const QString& time,
                  const QString& next = {});

  Look CurrentLook() const { return look_; }
  QString Word() const;
  QString Reason() const;
  QString Next() const { return next_; }
  QString Time() const;
  // The colour behind the word.
  QColor WordBackground() const;

  QLabel* WordLabel() const { return word_; }
  QPushButton* StopButton() const { return stop_; }
  QPushButton* CheckButton() const { return check_; }
  QPushButton* DetailsButton() const { return details_; }
  QToolButton* MenuButton() const { return menu_; }

 private:
  void SetWordLook(const QString& word, QColor background, QColor foreground);

  Look look_ = Look::Idle;
  QLabel* word_;
  QLabel* reason_;
  QLabel* nextLabel_;  // what to do next, under the reason in smaller letters
  QString reasonText_;
  QString next_;
  QLabel* time_;
  QPushButton* stop_;
  QPushButton* check_;
  QPushButton* details_;
  QToolButton* menu_;
};

}  // namespace q9::gui
