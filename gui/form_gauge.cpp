#include "gui/form_gauge.h"

#include <QPainter>

#include "ui/ui.h"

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
  const QRect bar(inner.left(), inner.top(), filled, inner.height());
  const QRect rest(inner.left() + filled, inner.top(), inner.width() - filled, inner.height());
  if (filled > 0) painter.fillRect(bar, ForeColor);
  // The percentage in the font's colour on the background and in the background's colour
  // on the bar, so that it stays readable where the bar passes under it.
  painter.setFont(font());
  painter.setClipRect(rest);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(inner, Qt::AlignCenter, Text());
  painter.setClipRect(bar);
  painter.setPen(BackColor);
  painter.drawText(inner, Qt::AlignCenter, Text());
}

}  // namespace q9::gui
