#include "gui/details_panel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace q9::gui {

DetailsPanel::DetailsPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("DetailsPanel"));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("DetailsTitle"));
  title_->setTextFormat(Qt::PlainText);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("DetailsText"));
  view_->setReadOnly(true);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(12);
  view_->setFont(fixed);

  copy_ = new QPushButton(QStringLiteral("Copy"), this);
  copy_->setObjectName(QStringLiteral("DetailsCopy"));
  save_ = new QPushButton(QStringLiteral("Save report\u2026"), this);
  save_->setObjectName(QStringLiteral("DetailsSave"));

  auto* head = new QHBoxLayout;
  head->addWidget(title_, 1);
  head->addWidget(copy_);
  head->addWidget(save_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(4);
  column->addLayout(head);
  column->addWidget(view_, 1);
}

void DetailsPanel::ShowLines(const QString& title, const QStringList& lines) {
  title_->setText(title);
  lines_ = lines;
  view_->setPlainText(lines.join(QLatin1Char('\n')));
}

QString DetailsPanel::Title() const { return title_->text(); }

QString DetailsPanel::Text() const {
  return title_->text() + QLatin1Char('\n') + lines_.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace q9::gui
