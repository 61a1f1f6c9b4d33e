#include "gui/form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "gui/details_panel.h"
#include "gui/form_fonts.h"
#include "gui/port_choice.h"
#include "gui/port_list_items.h"
#include "gui/qt_form_dialogs.h"
#include "gui/verdict_strip.h"
#include "app/version.h"

namespace q9::gui {

TForm1* Form1 = nullptr;

namespace {

constexpr QColor kBlue{0, 0, 255};
constexpr QColor kRed{255, 0, 0};
constexpr QColor kWindowText{0, 0, 0};

// The form's controls end above this line of the client area (Label5: 224 + 19); the strip
// comes below it.
constexpr int kFormAreaHeight = 250;
// The panel (64 + 297) stays whole.
constexpr int kLeastClientWidth = 370;
constexpr int kRightMargin = 4;
constexpr int kNoteGap = 6;
// The panel's least height when open; the window grows to give it that much.
constexpr int kDetailsHeight = 160;

ElidingLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const QFont& font,
                        QColor colour) {
  auto* label = new ElidingLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);  // a file name is shown as it is, never as markup
  label->setGeometry(geometry);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

TForm1::TForm1(FormServices services, FormDialogs* dialogs, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), dialogs_(dialogs) {
  if (!dialogs_) {
    ownDialogs_ = std::make_unique<QtFormDialogs>(this);
    dialogs_ = ownDialogs_.get();
  }
  BuildControls();
  BuildKeys();
  FormCreate();
}

TForm1::~TForm1() {
  // The window's thread must keep serving the worker's queued calls until it has ended.
  StopDownload();
  while (running_) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (worker_.joinable()) worker_.join();
  RememberSize();
  // The box's line edit loses the focus as the widgets go, and an editable box then reports
  // an activation: nothing of this window may answer it any more.
  ComboBox1->disconnect(this);
  ComboBox1->lineEdit()->disconnect(this);
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kFormCaption));
  setFont(FormFont());
  QPalette formPalette = palette();
  formPalette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));  // clBtnFace
  formPalette.setColor(QPalette::WindowText, kWindowText);
  setPalette(formPalette);
  setAcceptDrops(true);
  move(356, 150);
  resize(462, 379);  // the outer size; the frame is taken off when the window is shown

  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  setMenuBar(MainMenu1);
  LoadFile1 = MainMenu1->addMenu(QStringLiteral("File"));
  LoadFile1->setObjectName(QStringLiteral("LoadFile1"));
  LoadFile2 = LoadFile1->addAction(QStringLiteral("Load File"));
  LoadFile2->setObjectName(QStringLiteral("LoadFile2"));
  Saveas1 = LoadFile1->addAction(QStringLiteral("Save as"));
  Saveas1->setObjectName(QStringLiteral("Saveas1"));
  Exit1 = LoadFile1->addAction(QStringLiteral("Exit"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  About1 = MainMenu1->addAction(QStringLiteral("About"));
  About1->setObjectName(QStringLiteral("About1"));

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  setCentralWidget(client);

  Label1 = MakeLabel(client, "Label1", {8, 8, 7, 14}, SongTiFont(14), kWindowText);
  Label2 = MakeLabel(client, "Label2", {8, 32, 7, 14}, SongTiFont(14), kWindowText);

  Panel1 = new QFrame(client);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(64, 56, 297, 105);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);

  Button1 = new QPushButton(QStringLiteral("Search COM"), Panel1);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(16, 16, 83, 25);

  ComboBox1 = new QComboBox(Panel1);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setGeometry(128, 16, 89, 21);
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // a typed name is used, not kept as an item
  ComboBox1->setItemDelegate(new PortItemDelegate(ComboBox1));

  Button2 = new QPushButton(QStringLiteral("Download"), Panel1);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(16, 64, 81, 25);

  gProcess = new TCGauge(Panel1);
  gProcess->setObjectName(QStringLiteral("gProcess"));
  gProcess->setGeometry(120, 64, 137, 25);
  gProcess->setFont(FormFont());
  QPalette gaugePalette = gProcess->palette();
  gaugePalette.setColor(QPalette::WindowText, kRed);  // the percentage text
  gProcess->setPalette(gaugePalette);

  setTabOrder(Button1, ComboBox1);
  setTabOrder(ComboBox1, Button2);

  Label3 = MakeLabel(client, "Label3", {24, 176, 10, 19}, SongTiFont(19), kBlue);
  Label4 = MakeLabel(client, "Label4", {24, 200, 10, 19}, SongTiFont(19), kBlue);
  Label5 = MakeLabel(client, "Label5", {24, 224, 10, 19}, SongTiFont(19), kRed);

  BuildSurroundings(client);

  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button1Click); });
  connect(Button2, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button2Click); });
  connect(LoadFile2, &QAction::triggered, this, [this] { RunHandler(&TForm1::LoadFile2Click); });
  connect(Saveas1, &QAction::triggered, this, [this] { RunHandler(&TForm1::Saveas1Click); });
  connect(Exit1, &QAction::triggered, this, [this] { RunHandler(&TForm1::Exit1Click); });
  connect(About1, &QAction::triggered, this, [this] { RunHandler(&TForm1::About1Click); });
  // The user's own choice: whatever was remembered and missing is no longer the point.
  auto chosen = [this] {
    portMissing_.clear();
    ShowIdleText();
  };
  connect(ComboBox1, &QComboBox::activated, this, chosen);
  connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, chosen);
  // The box alone: it also changes while the window's children are being destroyed.
  connect(ComboBox1, &QComboBox::currentIndexChanged, ComboBox1, [box = ComboBox1](int index) {
    const QVariant tip = index < 0 ? QVariant() : box->itemData(index, Qt::ToolTipRole);
    box->setToolTip(tip.toString());
  });
}

void TForm1::BuildSurroundings(QWidget* client) {
  for (QLabel** note : {&Label1Note, &Label2Note}) {
    *note = new QLabel(QStringLiteral("not loaded"), client);
    (*note)->setObjectName(note == &Label1Note ? QStringLiteral("Label1Note")
                                               : QStringLiteral("Label2Note"));
    (*note)->setTextFormat(Qt::PlainText);
    (*note)->setFont(SongTiFont(14));
    QPalette palette = (*note)->palette();
    palette.setColor(QPalette::WindowText, kRed);
    (*note)->setPalette(palette);
    (*note)->hide();
  }

  Strip = new VerdictStrip(client);
  Details = new DetailsPanel(client);
  Details->ShowLines(QStringLiteral("No Download yet"), {});
  Details->setMinimumHeight(kDetailsHeight);
  Details->hide();

  // Only the strip and the panel are laid out; the form's controls keep their places above.
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(kRightMargin, 0, kRightMargin, kRightMargin);
  column->setSpacing(4);
  column->addSpacing(kFormAreaHeight);
  column->addStretch(1);
  column->addWidget(Strip);
  column->addWidget(Details, 0);
  client->setMinimumWidth(kLeastClientWidth);

  auto* menu = new QMenu(Strip);
  SoundOnError = menu->addAction(QStringLiteral("Sound on ERROR!"));
  SoundOnError->setObjectName(QStringLiteral("SoundOnError"));
  SoundOnError->setCheckable(true);
  SoundOnError->setChecked(true);
  ShowDetails = menu->addAction(QStringLiteral("Details"));
  ShowDetails->setObjectName(QStringLiteral("ShowDetails"));
  ShowDetails->setCheckable(true);
  menu->addSeparator();
  CopyReport = menu->addAction(QStringLiteral("Copy report"));
  CopyReport->setObjectName(QStringLiteral("CopyReport"));
  SaveReport = menu->addAction(QStringLiteral("Save report\u2026"));
  SaveReport->setObjectName(QStringLiteral("SaveReport"));
  menu->addSeparator();
  CheckMachine1 = menu->addAction(QStringLiteral("Check machine"));
  CheckMachine1->setObjectName(QStringLiteral("CheckMachine1"));
  Strip->MenuButton()->setMenu(menu);
  CheckMachine1->setEnabled(services_.checkMachine != nullptr);
  Strip->CheckButton()->setEnabled(services_.checkMachine != nullptr);
  CopyReport->setEnabled(false);
  SaveReport->setEnabled(false);
  Details->CopyButton()->setEnabled(false);
  Details->SaveButton()->setEnabled(false);

  connect(SoundOnError, &QAction::toggled, this, [this] { RememberToggles(); });
  connect(ShowDetails, &QAction::toggled, this, [this](bool open) { SetDetailsOpen(open); });
  connect(Strip->DetailsButton(), &QPushButton::toggled, this,
          [this](bool open) { SetDetailsOpen(open); });
  connect(Strip->StopButton(), &QPushButton::clicked, this, [this] { StopDownload(); });
  connect(CopyReport, &QAction::triggered, this, [this] { CopyReportClick(); });
  connect(Details->CopyButton(), &QPushButton::clicked, this, [this] { CopyReportClick(); });
  connect(CheckMachine1, &QAction::triggered, this,
          [this] { RunHandler(&TForm1::CheckMachineClick); });
  connect(Strip->CheckButton(), &QPushButton::clicked, this,
          [this] { RunHandler(&TForm1::CheckMachineClick); });
  connect(SaveReport, &QAction::triggered, this, [this] { RunHandler(&TForm1::SaveReportClick); });
  connect(Details->SaveButton(), &QPushButton::clicked, this,
          [this] { RunHandler(&TForm1::SaveReportClick); });

  tick_ = new QTimer(this);
  tick_->setInterval(250);
  connect(tick_, &QTimer::timeout, this, [this] { ShowRunning(); });

  Strip->ShowIdle(QStringLiteral("Load File, then Download (F5)"));
}

void TForm1::SetDetailsOpen(bool open) {
  const QSignalBlocker blockAction(ShowDetails);
  const QSignalBlocker blockButton(Strip->DetailsButton());
  ShowDetails->setChecked(open);
  Strip->DetailsButton()->setChecked(open);
  if (Details->isHidden() == !open) return;
  auto* column = static_cast<QVBoxLayout*>(centralWidget()->layout());
  // Open, the panel takes the room the strip leaves; closed, the strip sits at the bottom.
  column->setStretchFactor(Details, open ? 1 : 0);
  column->setStretch(1, open ? 0 : 1);
  Details->setVisible(open);
  // The panel makes the window taller: its bottom must stay on the screen.
  QTimer::singleShot(0, this, [this] { KeepOnScreen(); });
  if (settings_) RememberToggles();
}

void TForm1::RunHandler(void (TForm1::*handler)()) {
  RunGuarded([this, handler] { (this->*handler)(); });
}

void TForm1::RunGuarded(const std::function<void()>& work) {
  // An exception must not unwind through Qt's event loop: show it and carry on.
  try {
    work();
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  } catch (...) {
    ShowMessage({});
  }
}

void TForm1::FormCreate() {
  std::fill(store_.mcuImage.begin(), store_.mcuImage.end(), uint8_t{0xFF});
  std::fill(store_.q9Image.begin(), store_.q9Image.end(), uint8_t{0xFF});
  FillPortList();
}

void TForm1::Button1Click() {
  if (running_) return;
  FillPortList();
}

void TForm1::FillPortList() {
  std::vector<std::string> items =
      services_.discoverPorts ? services_.discoverPorts() : std::vector<std::string>{};
  portDetails_ = services_.describePorts ? services_.describePorts() : std::vector<PortDetails>{};
  const std::vector<PortDetails>& details = portDetails_;
  items = UsbAdaptersFirst(items, details);
  ComboBox1->clear();
  int widest = 0;
  for (const std::string& item : items) {
    const int index = ComboBox1->count();
    ComboBox1->addItem(QString::fromStdString(item));
    for (const PortDetails& d : details) {
      if (d.name != item) continue;
      ComboBox1->setItemData(index, QString::fromStdString(AdapterDescription(d)),
                             kPortDescriptionRole);
      ComboBox1->setItemData(index, QString::fromStdString(DescribePortLine(d)), Qt::ToolTipRole);
    }
    widest = std::max(widest, ComboBox1->view()->sizeHintForColumn(0));
  }
  // The drop-down is as wide as its descriptions; the box keeps the form's width.
  ComboBox1->view()->setMinimumWidth(widest + 24);
  ChooseListedPort();
}

void TForm1::ChooseListedPort() {
  std::vector<std::string> items;
  for (int i = 0; i < ComboBox1->count(); ++i) items.push_back(ComboBox1->itemText(i).toStdString());
  const PortChoice choice =
      ChoosePort(items, portDetails_, preferredPort_, simulator_,
                 [](const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); });
  ComboBox1->setCurrentIndex(choice.index);
  portMissing_ = choice.missing;
  // A remembered name stays in the box, there or not, so that the user sees what it was.
  const std::string shown = !choice.typedText.empty() ? choice.typedText : choice.missing;
  if (choice.index < 0) ComboBox1->setEditText(QString::fromStdString(shown));
  ShowIdleText();
}

std::optional<std::string> TForm1::PortForDownload() {
  auto text = [this] { return ComboBox1->currentText().trimmed().toStdString(); };
  // The adapter may have been plugged in since: look again before refusing.
  if (!portMissing_.empty() && text() == portMissing_) FillPortList();
  const std::string port = text();
  if (!port.empty() && (portMissing_.empty() || port != portMissing_)) return port;
  Strip->ShowEnding(VerdictStrip::Look::NotStarted, QStringLiteral("No port"),
                    QString::fromStdString(NoPortText(portMissing_)), {});
  return std::nullopt;
}

void TForm1::ShowIdleText() {
  const VerdictStrip::Look look = Strip->CurrentLook();
  if (look != VerdictStrip::Look::Idle && look != VerdictStrip::Look::NotStarted) return;
  const std::string port = ComboBox1->currentText().trimmed().toStdString();
  if (port.empty() || port == portMissing_) {
    Strip->ShowIdle(QString::fromStdString(NoPortText(portMissing_)));
  } else {
    const bool loaded = store_.loadedKind != LoadedKind::None && store_.McuLength != 0 &&
                        !store_.mcuLoadFailed && !store_.q9LoadFailed;
    Strip->ShowIdle(loaded ? QStringLiteral("Ready: press F5") : QStringLiteral("Load File, then Download (F5)"));
  }
}

// The box's three lines, then the build's version.
void TForm1::About1Click() {
  ShowMessage(std::string(kAboutText) + "q9updater " + BuildVersion() + "\n");
}

void TForm1::Exit1Click() {
  if (running_) return;
  close();
  QCoreApplication::quit();
}

void TForm1::Saveas1Click() {
  if (running_ || !services_.saveAs) return;
  services_.saveAs(store_, *this, [this] { return dialogs_->ChooseSaveFile({}); });
}

void TForm1::SetCommandsEnabled(bool enabled) {
  Button2->setEnabled(enabled);
  LoadFile2->setEnabled(enabled);
  Saveas1->setEnabled(enabled);
  Button1->setEnabled(enabled);
  Exit1->setEnabled(enabled);
  CheckMachine1->setEnabled(enabled && services_.checkMachine != nullptr);
  Strip->CheckButton()->setEnabled(enabled && services_.checkMachine != nullptr);
  const bool shown = last_.has_value() || lastCheck_.has_value();
  CopyReport->setEnabled(enabled && shown);
  SaveReport->setEnabled(enabled && shown);
  Details->CopyButton()->setEnabled(enabled && shown);
  Details->SaveButton()->setEnabled(enabled && shown);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_ && !closeRequested_) {
    // A check writes nothing: it just stops. A Download leaves the machine half-written.
    const bool go = checking_ || dialogs_->Ask("A Download is running. Stop it and close the window?\n\n"
                                               "A stopped Download leaves the machine part-written: "
                                               "Download again before the machine is used.",
                                               "Stop and close", "Keep going");
    if (go && running_) {
      closeRequested_ = true;  // closes when the Download has ended
      StopDownload();
    }
    if (go && !running_) {
      RememberSize();
      event->accept();  // it ended while the question was open
      return;
    }
  }
  if (running_) {
    event->ignore();
    return;
  }
  RememberSize();
  event->accept();
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (outerSizeSet_) return;
  outerSizeSet_ = true;
  // 462 x 379 is the size with the frame; the frame is known once the window is shown.
  QTimer::singleShot(0, this, [this] {
    const QSize frame = frameGeometry().size() - size();
    if (!frame.isEmpty()) resize(462 - frame.width(), 379 - frame.height());
  });
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitLabels();
}

void TForm1::FitLabels() {
  const int right = width() - kRightMargin;
  for (ElidingLabel* label : {Label3, Label4, Label5}) label->FitText(right - label->x());
  for (auto [label, note] : {std::pair{Label1, Label1Note}, std::pair{Label2, Label2Note}}) {
    const int noteWidth = note->isHidden() ? 0 : note->sizeHint().width() + kNoteGap;
    label->FitText(right - label->x() - noteWidth);
    if (note->isHidden()) continue;
    note->resize(note->sizeHint());
    note->move(label->x() + label->width() + kNoteGap,
               label->y() + label->height() - note->height());
  }
}

void TForm1::SetStatusLine(int line, const std::string& text) {
  ElidingLabel* label = line == 1 ? Label3 : line == 2 ? Label4 : line == 3 ? Label5 : nullptr;
  if (!label) return;
  label->setText(QString::fromStdString(text));
  label->FitText(width() - kRightMargin - label->x());
  label->repaint();
}

void TForm1::ReportProgress(const ProgressEvent& event) {
  if (!running_ || step_ == event.step) return;
  step_ = event.step;
  ShowRunning();
}

void TForm1::SetProgress(int percent) { gProcess->SetProgress(percent); }

void TForm1::ShowMessage(const std::string& text) { ShowDetailedMessage(text, {}); }

void TForm1::ShowDetailedMessage(const std::string& text, const std::string& detail) {
  if (capturingLoad_) loadMessages_ << QString::fromStdString(MessageLine(text, detail));
  if (running_) {
    heldMessages_.emplace_back(text, detail);
    return;
  }
  if (detail.empty()) {
    dialogs_->ShowMessage(text);
  } else {
    dialogs_->ShowDetailedMessage(text, detail);
  }
}

void TForm1::ShowHeldMessages() {
  std::vector<std::pair<std::string, std::string>> held;
  held.swap(heldMessages_);
  if (closeRequested_) return;  // the window goes; the strip and Details said it all
  for (const auto& [text, detail] : held) ShowDetailedMessage(text, detail);
}

void TForm1::SetFileLabel(int label, const std::string& text) {
  ElidingLabel* target = label == 1 ? Label1 : label == 2 ? Label2 : nullptr;
  if (!target) return;
  target->setText(QString::fromStdString(text));
  FitLabels();
}

void TForm1::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace q9::gui
