#include "app/gui/qt_form_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace q9::gui {

void QtFormDialogs::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromStdString(text),
                  QMessageBox::Ok, parent_);
  box.exec();
}

std::optional<std::string> QtFormDialogs::ChooseOpenFile(const std::string& filter,
                                                         const std::string& fileName) {
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);  // a name that does not exist may be typed
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  const QStringList filters = QtNameFilters(filter);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
  if (!fileName.empty()) dialog.selectFile(QString::fromStdString(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtFormDialogs::ChooseSaveFile(const std::string& fileName) {
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The name is used as typed: no default suffix, no overwrite question.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!fileName.empty()) dialog.selectFile(QString::fromStdString(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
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
