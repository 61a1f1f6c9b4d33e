#pragma once
// TForm1: the updater's one window. Its controls and handlers keep the names of the form
// the technician knows; the handlers call the GUI-free commands of FormServices.
//
// Around the form, below its controls: the verdict strip (what a Download is doing, then
// OK!, ERROR! or Stopped with the reason) and the Details panel (what the last Download
// showed, its record). The window can be resized; the form's lines are cut short with "…"
// only when it is narrower than they are.
//
// A Download runs on a worker thread. While it runs, Download, Load File, Save as,
// Search COM and Exit are disabled; Stop, Esc and closing the window end it at its next
// safe point, and the window closes once it has ended. Check machine (in the strip's menu)
// runs the same way: a look at the machine on the selected port that writes nothing, its
// lines in the Details panel and its verdict in the strip.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/eliding_label.h"
#include "gui/form_dialogs.h"
#include "gui/form_gauge.h"
#include "gui/form_services.h"
#include "gui/loaded_files.h"
#include "gui/thread_hop_ui.h"
#include "app/journaled_download.h"
#include "ui/ui.h"
#include "images/image_store.h"
#include "serial/link_state.h"
#include "serial/stop_request.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSettings;
class QTimer;

namespace q9::gui {

class DetailsPanel;
class VerdictStrip;

// The texts the window itself shows.
inline constexpr const char* kFormCaption = "Q9Verudi STM32+GD32 baud=25600 V4.3";
inline constexpr const char* kAboutText = "SoftWare Version: 4.3 STM323-GD\n  2021.10.30   \n";
inline constexpr const char* kOpenFilter =
    "Intel Hex(*.hex)|*.hex|Binary(*.bin)|*.bin|STB File(*.stb)|*.stb|ROM File(*.rom)|*.rom|"
    "Alll File(*.*)|*.*";

// How the program starts the window: where it remembers things, and what the command line
// asked for.
struct FormStartup {
  QSettings* settings = nullptr;  // nullptr: nothing is remembered; outlives the form
  std::vector<std::string> files;  // loaded in order, in place of the remembered set
  std::string port;                // selected (or typed) in place of the remembered port
  bool simulator = false;          // with no port asked for or remembered, "sim" is chosen
};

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
  ElidingLabel* Label1;
  ElidingLabel* Label2;
  QFrame* Panel1;
  QPushButton* Button1;
  QComboBox* ComboBox1;
  QPushButton* Button2;
  TCGauge* gProcess;
  ElidingLabel* Label3;
  ElidingLabel* Label4;
  ElidingLabel* Label5;

  // Around the form.
  VerdictStrip* Strip;
  DetailsPanel* Details;
  QLabel* Label1Note;  // "not loaded" beside a file label whose load failed
  QLabel* Label2Note;
  QAction* SoundOnError;  // the strip's menu: a short system sound on ERROR!
  QAction* ShowDetails;   // the Details panel open or closed
  QAction* CopyReport;
  QAction* SaveReport;
  QAction* CheckMachine1;  // a look at the machine on the selected port that writes nothing

  // Handlers.
  void FormCreate();
  void About1Click();
  void Button1Click();
  void Exit1Click();
  void LoadFile2Click();
  void Saveas1Click();
  void Button2Click();
  void CheckMachineClick();

  // Applies what the program was started with and what the settings remember: the window's
  // size, the panel and sound toggles, the files (or those given) and the port.
  void Start(const FormStartup& startup);

  // Loads one file as Load File would once it has been chosen (drops, the command line).
  void LoadPath(const std::string& path);

  // Ends a running Download at its next safe point; nothing when none runs.
  void StopDownload();

  // Opens or closes the Details panel (the window grows to make room for it).
  void SetDetailsOpen(bool open);

  // A Download, or a machine check, is running.
  bool DownloadRunning() const { return running_; }
  const ImageStore& Store() const { return store_; }
  // The last Download that ended; nullopt before the first.
  const std::optional<JournaledDownload>& LastDownload() const { return last_; }
  // The last machine check that ended; nullopt before the first.
  const std::optional<MachineCheck>& LastCheck() const { return lastCheck_; }
  // The report of what the Details panel shows (the last Download, or a check after it):
  // as JSON (the Download's record line, or the check's facts) and as the panel's text.
  std::string ReportJson() const;
  std::string ReportText() const;
  // Writes the report to `path`: JSON for a name ending in .json, text otherwise. A
  // failure is shown in a message box.
  bool SaveReportTo(const std::string& path);

  // Ui, on the window's thread.
  void SetStatusLine(int line, const std::string& text) override;
  void SetProgress(int percent) override;
  void ReportProgress(const ProgressEvent& event) override;
  void ShowMessage(const std::string& text) override;
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override;
  void SetFileLabel(int label, const std::string& text) override;
  void ProcessMessages() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // form1.cpp
  void BuildControls();
  void BuildSurroundings(QWidget* client);
  void RunHandler(void (TForm1::*handler)());
  void RunGuarded(const std::function<void()>& work);
  void FillPortList();
  // Selects what the port choice's rules allow (port_choice.h) in the list as it is.
  void ChooseListedPort();
  // The port the box names, or nullopt (after the strip said why) when there is none to use.
  std::optional<std::string> PortForDownload();
  // The strip's words while nothing has run since the window or the list changed.
  void ShowIdleText();
  void SetCommandsEnabled(bool enabled);
  void FitLabels();
  // form_keys.cpp
  void BuildKeys();
  bool FilterMenuKey(QEvent* event);
  bool FilterPortBoxKey(QEvent* event);
  // Wheel turns and arrow keys over the closed port box would change the port unseen.
  bool FilterPortBoxChange(QEvent* event);
  // form_download.cpp
  void StartDownload();
  void ShowRunning();
  void DownloadEnded(JournaledDownload result);
  // The message boxes that came while the work ran, now that it has ended.
  void ShowHeldMessages();
  void ShowEnding(const JournaledDownload& result);
  void CopyReportClick();
  void SaveReportClick();
  // form_check.cpp
  // `failure`: what the check threw, when it could not end as a check.
  void CheckEnded(MachineCheck check, const std::string& failure);
  // form_files.cpp
  void LoadChosen(const std::string& path);
  void RefuseIfNoProgram(const std::string& path);
  void NoteLoadOutcome(const QString& path);
  void NoteReloadOutcome(const JournaledDownload& result);
  void ShowFileLabelStates();
  void RememberFiles();
  void RestoreFiles();
  std::vector<RecordedFile> SetFiles() const;
  // form_startup.cpp
  void RememberPort(const std::string& port);
  void RememberSize();
  // Moves and, where it must, shrinks the window into the screen's room.
  void KeepOnScreen();
  void RememberToggles();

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

  QSettings* settings_ = nullptr;
  std::string preferredPort_;  // selected after a Search COM when it is listed
  bool simulator_ = false;     // "sim" is listed, and taken when nothing is remembered
  std::vector<PortDetails> portDetails_;  // as the last Search COM found them
  std::string portMissing_;    // the remembered port, shown in the box but not there
  QWidget* formArea_ = nullptr;  // the form's fixed controls sit in this much room

  // The files behind the set, and what the last load into each image said when it failed.
  LoadedFiles files_;
  QString failedNote_[2];
  QString failedTip_[2];
  bool capturingLoad_ = false;
  QStringList loadMessages_;

  // The running Download.
  StopRequest stop_;
  QElapsedTimer elapsed_;
  QTimer* tick_ = nullptr;
  std::optional<ProgressStep> step_;  // where the running Download is
  std::optional<JournaledDownload> last_;
  std::string lastReportText_;
  bool checking_ = false;  // the running work is a machine check
  std::string checkPort_;
  std::optional<MachineCheck> lastCheck_;
  bool detailsShowCheck_ = false;  // the panel shows lastCheck_, not last_
  std::string lastCheckText_;
  // Message boxes of the running work, shown once it has ended: the machine is never held
  // by a box, and no time waiting for a click is counted as the Download's.
  std::vector<std::pair<std::string, std::string>> heldMessages_;
};

// A machine check's report as one JSON object: its verdict, its next step and the lines
// the Details panel showed (`text`). form_check.cpp
std::string CheckReportJson(const MachineCheck& check, const std::string& text);

// The form's one instance in the program (set by main).
extern TForm1* Form1;

}  // namespace q9::gui
