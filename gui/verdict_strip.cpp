#include "gui/verdict_strip.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>


namespace q9::gui {
namespace {

constexpr int kWordWidth = 136;
constexpr int kWordHeight = 52;
constexpr int kWordPixels = 30;  // about 8 mm high on a desktop screen: readable from 2 m
// The reason wraps at the window's width; at its narrowest it still takes few lines.
constexpr int kLeastTextWidth = 240;

const QColor kOkGreen{0, 140, 0};
const QColor kErrorRed{200, 0, 0};
const QColor kStoppedAmber{235, 150, 0};
const QColor kRunningBlue{0, 0, 150};
const QColor kIdleGrey{225, 225, 225};
const QColor kCheckedSlate{70, 90, 110};  // apart from green and red, also in greyscale

QFont Sized(const QFont& base, int pixels, bool bold) {
  QFont font = base;
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

VerdictStrip::VerdictStrip(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("VerdictStrip"));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);

  word_ = new QLabel(this);
  word_->setObjectName(QStringLiteral("VerdictWord"));
  word_->setAlignment(Qt::AlignCenter);
  word_->setFixedSize(kWordWidth, kWordHeight);
  word_->setAutoFillBackground(true);
  word_->setTextFormat(Qt::PlainText);

  reason_ = new QLabel(this);
  reason_->setObjectName(QStringLiteral("VerdictReason"));
  reason_->setFont(Sized(font(), 14, true));
  reason_->setTextFormat(Qt::PlainText);
  reason_->setWordWrap(true);  // a reason is read whole, on as many lines as it takes
  reason_->setMinimumWidth(kLeastTextWidth);
  reason_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);

  nextLabel_ = new QLabel(this);
  nextLabel_->setObjectName(QStringLiteral("VerdictNext"));
  nextLabel_->setFont(Sized(font(), 12, false));
  nextLabel_->setTextFormat(Qt::PlainText);
  nextLabel_->setWordWrap(true);
  nextLabel_->setMinimumWidth(kLeastTextWidth);
  nextLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
  nextLabel_->hide();

  time_ = new QLabel(this);
  time_->setObjectName(QStringLiteral("VerdictTime"));
  time_->setFont(Sized(font(), 12, false));
  time_->setTextFormat(Qt::PlainText);
  time_->setAlignment(Qt::AlignCenter);

  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("StopButton"));
  stop_->setToolTip(QStringLiteral("Ends the Download at the next safe point (Esc)"));
  check_ = new QPushButton(QStringLiteral("Check machine"), this);
  check_->setObjectName(QStringLiteral("CheckButton"));
  check_->setToolTip(QStringLiteral("Looks at the machine on the port and writes nothing (Ctrl+K)"));
  details_ = new QPushButton(QStringLiteral("Details"), this);
  details_->setObjectName(QStringLiteral("DetailsButton"));
  details_->setCheckable(true);
  details_->setToolTip(QStringLiteral("Everything the last Download showed, and its record"));
  menu_ = new QToolButton(this);
  menu_->setObjectName(QStringLiteral("StripMenuButton"));
  menu_->setText(QStringLiteral("\u2026"));
  menu_->setPopupMode(QToolButton::InstantPopup);
  menu_->setToolTip(QStringLiteral("Sound, copy and save the report"));

  // The word on the left with the time under it; beside them the reason, what to do next
  // under it, and the buttons at the bottom right.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);
  grid->addWidget(word_, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(time_, 2, 0);
  grid->addWidget(reason_, 0, 1, 1, 5);
  grid->addWidget(nextLabel_, 1, 1, 1, 5);
  grid->addWidget(stop_, 2, 2);
  grid->addWidget(check_, 2, 3);
  grid->addWidget(details_, 2, 4);
  grid->addWidget(menu_, 2, 5);
  grid->setColumnStretch(1, 1);

  ShowIdle({});
}

void VerdictStrip::SetWordLook(const QString& word, QColor background, QColor foreground) {
  QPalette palette = word_->palette();
  palette.setColor(QPalette::Window, background);
  palette.setColor(QPalette::WindowText, foreground);
  word_->setPalette(palette);
  // The largest size up to kWordPixels at which the word fits its box.
  int pixels = kWordPixels;
  while (pixels > 10 &&
         QFontMetrics(Sized(font(), pixels, true)).horizontalAdvance(word) > kWordWidth - 8)
    --pixels;
  word_->setFont(Sized(font(), pixels, true));
  word_->setText(word);
}

void VerdictStrip::ShowIdle(const QString& text) {
  look_ = Look::Idle;
  SetWordLook({}, kIdleGrey, Qt::black);
  reasonText_ = text;
  next_.clear();
  reason_->setText(text);
  nextLabel_->hide();
  time_->clear();
  stop_->setVisible(false);
}

void VerdictStrip::ShowRunning(const QString& phase, const QString& elapsed, bool stopping) {
  look_ = Look::Running;
  SetWordLook(elapsed, kRunningBlue, Qt::white);
  reasonText_ = phase;
  next_.clear();
  reason_->setText(phase);
  nextLabel_->hide();
  time_->setText(stopping ? QStringLiteral("Stopping\u2026") : QString());
  stop_->setVisible(true);
  stop_->setEnabled(!stopping);
}

void VerdictStrip::ShowEnding(Look look, const QString& word, const QString& reason,
                              const QString& time, const QString& next) {
  look_ = look;
  switch (look) {
    case Look::Ok: SetWordLook(word, kOkGreen, Qt::white); break;
    case Look::Error: SetWordLook(word, kErrorRed, Qt::white); break;
    case Look::Checked: SetWordLook(word, kCheckedSlate, Qt::white); break;
    case Look::Stopped:
    case Look::NotStarted: SetWordLook(word, kStoppedAmber, Qt::black); break;
    case Look::Idle:
    case Look::Running: SetWordLook(word, kIdleGrey, Qt::black); break;
  }
  reasonText_ = reason;
  next_ = next;
  reason_->setText(reason);
  nextLabel_->setText(next);
  nextLabel_->setVisible(!next.isEmpty());
  time_->setText(time);
  stop_->setVisible(false);
}

QString VerdictStrip::Word() const { return word_->text(); }
QString VerdictStrip::Reason() const { return reasonText_; }
QString VerdictStrip::Time() const { return time_->text(); }
QColor VerdictStrip::WordBackground() const { return word_->palette().color(QPalette::Window); }

}  // namespace q9::gui
