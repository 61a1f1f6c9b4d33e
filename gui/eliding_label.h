#pragma once
// A label that keeps its whole text but, when it is given less width than the text needs,
// draws it cut short with "…"; the whole text is then its tooltip. The form's labels are
// of this kind, so that a narrow window still shows the start of every line.
#include <QLabel>

namespace q9::gui {

class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(QWidget* parent = nullptr) : QLabel(parent) {}

  // Sizes the label to its text, as a label does, but no wider than `maxWidth`.
  void FitText(int maxWidth);
  // setText for a label whose width a layout gives.
  void SetText(const QString& text);
  // Whether the text is cut short; its whole text is then the tooltip, unless the label has
  // a tooltip of its own (SetOwnToolTip).
  bool Elided() const;

  // A tooltip that stays whatever the width (a file label's facts); empty: none.
  void SetOwnToolTip(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateToolTip();

  QString ownToolTip_;
};

}  // namespace q9::gui
