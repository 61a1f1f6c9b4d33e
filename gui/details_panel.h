#pragma once
// The Details panel below the strip: any list of lines (what the last Download showed with
// its times, the chip sums, the port and the phase times; later other results), with Copy
// and Save report… for the record behind them.
#include <QFrame>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace q9::gui {

class DetailsPanel : public QFrame {
 public:
  explicit DetailsPanel(QWidget* parent = nullptr);

  // Replaces what the panel shows: a title and the lines under it.
  void ShowLines(const QString& title, const QStringList& lines);
  QString Title() const;
  QStringList Lines() const { return lines_; }
  QString Text() const;  // the title and the lines, as Copy puts them on the clipboard

  QPushButton* CopyButton() const { return copy_; }
  QPushButton* SaveButton() const { return save_; }
  QPlainTextEdit* View() const { return view_; }

 private:
  QLabel* title_;
  QPlainTextEdit* view_;
  QPushButton* copy_;
  QPushButton* save_;
  QStringList lines_;
};

}  // namespace q9::gui
