#include "app/gui/form_gauge.h"

#include <QPainter>

#include "app/ui.h"

namespace q9::gui {

TCGauge::TCGauge(QWidget* parent) : QWidget(parent) {}

void TCGauge::SetProgress(int value) {
  const int clamped = ClampPercent(value);
  if (clamped == progress_) return;
  progress_ = clamped;
  repaint();  // at once, as the gauge control does: the caller may be in a long step
}

QString TCGauge::Text() const { return QString::number(progress_) + QLatin1Char('%'); }

void TCGauge::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect outer = rect();
  // Single border, then the background and the filled part of the bar inside it.
  painter.setPen(Qt::black);
  painter.drawRect(outer.adjusted(0, 0, -1, -1));
  const QRect inner = outer.adjusted(1, 1, -1, -1);
  painter.fillRect(inner, BackColor);
  const int filled = inner.width() * (progress_ - MinValue) / (MaxValue - MinValue);
  if (filled > 0) painter.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), ForeColor);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(inner, Qt::AlignCenter, Text());
}

}  // namespace q9::gui
