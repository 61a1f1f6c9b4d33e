#pragma once
// gProcess: a horizontal bar with its percentage drawn on it, as the classic gauge
// control shows it. Progress is clamped to MinValue..MaxValue when it is written.
#include <QColor>
#include <QWidget>

namespace q9::gui {

class TCGauge : public QWidget {
 public:
  explicit TCGauge(QWidget* parent = nullptr);

  int Progress() const { return progress_; }
  void SetProgress(int value);  // clamps into 0..100 and repaints when the percentage changes
  int PercentDone() const { return progress_; }
  QString Text() const;  // what the bar shows, "37%"

  QColor ForeColor = Qt::blue;
  QColor BackColor = Qt::white;
  static constexpr int MinValue = 0;
  static constexpr int MaxValue = 100;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int progress_ = 0;
};

}  // namespace q9::gui
