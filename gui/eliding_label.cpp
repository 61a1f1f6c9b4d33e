#include "gui/eliding_label.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace q9::gui {

void ElidingLabel::FitText(int maxWidth) {
  if (!text().isEmpty()) adjustSize();
  if (width() > maxWidth) resize(std::max(maxWidth, 1), height());
  UpdateToolTip();
}

void ElidingLabel::SetText(const QString& text) {
  setText(text);
  UpdateToolTip();
}

void ElidingLabel::UpdateToolTip() {
  setToolTip(!ownToolTip_.isEmpty() ? ownToolTip_ : Elided() ? text() : QString());
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  UpdateToolTip();
}

bool ElidingLabel::Elided() const {
  return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void ElidingLabel::SetOwnToolTip(const QString& text) {
  ownToolTip_ = text;
  UpdateToolTip();
}

void ElidingLabel::paintEvent(QPaintEvent* event) {
  if (!Elided()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                        shown, foregroundRole());
}

}  // namespace q9::gui
