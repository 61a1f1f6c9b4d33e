#pragma once
// FormDialogs with Qt's message box and file dialogs.
#include <QStringList>

#include "gui/form_dialogs.h"

class QWidget;

namespace q9::gui {

class QtFormDialogs : public FormDialogs {
 public:
  explicit QtFormDialogs(QWidget* parent) : parent_(parent) {}
  void ShowMessage(const std::string& text) override;
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override;
  std::optional<std::string> ChooseOpenFile(const std::string& filter,
                                            const std::string& fileName) override;
  std::optional<std::string> ChooseSaveFile(const std::string& fileName) override;
  std::optional<std::string> ChooseReportFile(const std::string& fileName) override;
  bool Ask(const std::string& question, const std::string& yes, const std::string& no) override;

 private:
  QWidget* parent_;
};

// "Intel Hex(*.hex)|*.hex|Alll File(*.*)|*.*" -> Qt's name filters, one per pair. The
// patterns are offered in both cases, since Windows matches them without regard to case.
QStringList QtNameFilters(const std::string& filter);

// One Qt filter for every pattern of `filter` but the catch-all *.*, in both cases:
// "Firmware files (*.hex *.HEX *.bin *.BIN ...)"; empty when there is none.
QString EveryKindFilter(const std::string& filter);

}  // namespace q9::gui
