#pragma once
// TForm1: the updater's one window. Its controls and handlers keep the names of the form
// the technician knows; the handlers call the GUI-free commands of FormServices.
//
// A Download runs on a worker thread. While it runs, Download, Load File, Save as,
// Search COM and Exit are disabled and closing the window is put off until it has ended.
#include <QMainWindow>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/gui/form_dialogs.h"
#include "app/gui/form_gauge.h"
#include "app/gui/form_services.h"
#include "app/gui/thread_hop_ui.h"
#include "ui/ui.h"
#include "images/image_store.h"
#include "serial/link_state.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

namespace q9::gui {

// The texts the window itself shows.
inline constexpr const char* kFormCaption = "Q9Verudi STM32+GD32 baud=25600 V4.3";
inline constexpr const char* kAboutText = "SoftWare Version: 4.3 STM323-GD\n  2021.10.30   \n";
inline constexpr const char* kOpenFilter =
    "Intel Hex(*.hex)|*.hex|Binary(*.bin)|*.bin|STB File(*.stb)|*.stb|ROM File(*.rom)|*.rom|"
    "Alll File(*.*)|*.*";

class TForm1 : public QMainWindow, public Ui {
 public:
  // `dialogs` outlives the form; nullptr uses Qt's own boxes and dialogs.
  TForm1(FormServices services, FormDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, in the form's order.
  QMenuBar* MainMenu1;
  QMenu* LoadFile1;  // "File"
  QAction* About1;
  QAction* LoadFile2;
  QAction* Saveas1;
  QAction* Exit1;
  QLabel* Label1;
  QLabel* Label2;
  QFrame* Panel1;
  QPushButton* Button1;
  QComboBox* ComboBox1;
  QPushButton* Button2;
  TCGauge* gProcess;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;

  // Handlers.
  void FormCreate();
  void About1Click();
  void Button1Click();
  void Exit1Click();
  void LoadFile2Click();
  void Saveas1Click();
  void Button2Click();

  // Load File with the name already chosen (the command line, the desktop's "Open With").
  void OpenFile(const std::string& fileName);

  bool DownloadRunning() const { return running_; }
  const ImageStore& Store() const { return store_; }

  // Ui, on the window's thread.
  void SetStatusLine(int line, const std::string& text) override;
  void SetProgress(int percent) override;
  void ShowMessage(const std::string& text) override;
  void SetFileLabel(int label, const std::string& text) override;
  void ProcessMessages() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void RunHandler(void (TForm1::*handler)());
  void FillPortList();
  void SetCommandsEnabled(bool enabled);
  void DownloadEnded();

  FormServices services_;
  std::unique_ptr<FormDialogs> ownDialogs_;
  FormDialogs* dialogs_;
  ImageStore store_;
  LinkState link_;
  ThreadHopUi workerUi_{this, *this};
  std::thread worker_;
  std::atomic<bool> running_{false};
  bool closeRequested_ = false;
  bool outerSizeSet_ = false;
};

// The form's one instance in the program (set by main).
extern TForm1* Form1;

}  // namespace q9::gui
