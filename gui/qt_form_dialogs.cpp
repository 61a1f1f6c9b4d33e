#include "gui/qt_form_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace q9::gui {
namespace {

// A detail with up to this many line breaks is shown whole under the box's text.
constexpr qsizetype kInformativeLines = 4;

}  // namespace

void QtFormDialogs::ShowMessage(const std::string& text) { ShowDetailedMessage(text, {}); }

void QtFormDialogs::ShowDetailedMessage(const std::string& text, const std::string& detail) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromStdString(text),
                  QMessageBox::Ok, parent_);
  box.setTextFormat(Qt::PlainText);
  const QString more = QString::fromStdString(detail).trimmed();
  // A few lines fit under the text; a longer account goes behind "Show Details...", with
  // its first line under the text.
  if (more.count(QLatin1Char('\n')) < kInformativeLines) {
    box.setInformativeText(more);
  } else {
    box.setInformativeText(more.section(QLatin1Char('\n'), 0, 0));
    box.setDetailedText(more);
  }
  box.exec();
}

bool QtFormDialogs::Ask(const std::string& question, const std::string& yes, const std::string& no) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), QString::fromStdString(question),
                  QMessageBox::NoButton, parent_);
  box.setTextFormat(Qt::PlainText);
  QPushButton* yesButton = box.addButton(QString::fromStdString(yes), QMessageBox::AcceptRole);
  QPushButton* noButton = box.addButton(QString::fromStdString(no), QMessageBox::RejectRole);
  box.setDefaultButton(noButton);  // Enter keeps things as they are
  box.setEscapeButton(noButton);
  box.exec();
  return box.clickedButton() == yesButton;
}

std::optional<std::string> QtFormDialogs::ChooseOpenFile(const std::string& filter,
                                                         const std::string& fileName) {
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);  // a name that does not exist may be typed
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  QStringList filters = QtNameFilters(filter);
  // Every kind the updater loads first, then each kind alone.
  const QString everyKind = EveryKindFilter(filter);
  if (!everyKind.isEmpty()) filters.prepend(everyKind);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
  if (!fileName.empty()) dialog.selectFile(QString::fromStdString(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtFormDialogs::ChooseSaveFile(const std::string& fileName) {
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The name is used as typed, without a default suffix; a file that is there already is
  // overwritten only once the user has said so.
  if (!fileName.empty()) dialog.selectFile(QString::fromStdString(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtFormDialogs::ChooseReportFile(const std::string& fileName) {
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("Record (*.json)"), QStringLiteral("Text (*.txt)")});
  dialog.setDefaultSuffix(QStringLiteral("json"));
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog](const QString& filter) {
                     const bool text = filter.contains(QStringLiteral("txt"));
                     dialog.setDefaultSuffix(text ? QStringLiteral("txt") : QStringLiteral("json"));
                   });
  if (!fileName.empty()) dialog.selectFile(QString::fromStdString(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

QString EveryKindFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList patterns;
  for (qsizetype i = 1; i < parts.size(); i += 2) {
    for (const QString& p : parts[i].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      if (p == QStringLiteral("*.*") || p == QStringLiteral("*")) continue;
      patterns << p;
      if (p.toUpper() != p) patterns << p.toUpper();
    }
  }
  if (patterns.isEmpty()) return {};
  return QStringLiteral("Firmware files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QStringList QtNameFilters(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // Qt reads the patterns from the last parentheses of a filter and, with the details
    // hidden, shows the name before them: "Intel Hex(*.hex) (*.hex *.HEX)".
    const QString& name = parts[i];
    const QStringList given = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList patterns = given;
    for (const QString& p : given) {
      if (p.toUpper() != p) patterns << p.toUpper();
    }
    out << name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return out;
}

}  // namespace q9::gui
