#include "app/gui/form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "app/gui/form_fonts.h"
#include "app/gui/qt_form_dialogs.h"
#include "app/version.h"

namespace q9::gui {

TForm1* Form1 = nullptr;

namespace {

constexpr QColor kBlue{0, 0, 255};
constexpr QColor kRed{255, 0, 0};
constexpr QColor kWindowText{0, 0, 0};

QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const QFont& font, QColor colour) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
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
  FormCreate();
}

TForm1::~TForm1() {
  // The window's thread must keep serving the worker's queued calls until it has ended.
  while (running_) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (worker_.joinable()) worker_.join();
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

  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button1Click); });
  connect(Button2, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button2Click); });
  connect(LoadFile2, &QAction::triggered, this, [this] { RunHandler(&TForm1::LoadFile2Click); });
  connect(Saveas1, &QAction::triggered, this, [this] { RunHandler(&TForm1::Saveas1Click); });
  connect(Exit1, &QAction::triggered, this, [this] { RunHandler(&TForm1::Exit1Click); });
  connect(About1, &QAction::triggered, this, [this] { RunHandler(&TForm1::About1Click); });
}

void TForm1::RunHandler(void (TForm1::*handler)()) {
  // An exception must not unwind through Qt's event loop: show it and carry on.
  try {
    (this->*handler)();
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
  const std::vector<std::string> items =
      services_.discoverPorts ? services_.discoverPorts() : std::vector<std::string>{};
  ComboBox1->clear();
  for (const std::string& item : items) ComboBox1->addItem(QString::fromStdString(item));
  ComboBox1->setCurrentIndex(items.empty() ? -1 : 0);
  if (items.empty()) ComboBox1->setEditText(QString());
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

void TForm1::LoadFile2Click() {
  if (running_ || !services_.loadFile) return;
  const std::optional<std::string> chosen = dialogs_->ChooseOpenFile(kOpenFilter, store_.openFileName);
  if (chosen) OpenFile(*chosen);
}

void TForm1::OpenFile(const std::string& fileName) {
  if (running_ || !services_.loadFile) return;
  store_.openFileName = fileName;
  services_.loadFile(store_, *this);
}

void TForm1::Saveas1Click() {
  if (running_ || !services_.saveAs) return;
  services_.saveAs(store_, *this, [this] { return dialogs_->ChooseSaveFile({}); });
}

void TForm1::Button2Click() {
  if (running_ || !services_.download) return;
  if (worker_.joinable()) worker_.join();  // the last Download has ended already
  running_ = true;
  SetCommandsEnabled(false);
  const std::string port = ComboBox1->currentText().toStdString();
  auto work = [this, port] {
    try {
      services_.download(store_, workerUi_, link_, port);
    } catch (const std::exception& e) {
      workerUi_.ShowMessage(e.what());
    } catch (...) {
      workerUi_.ShowMessage({});
    }
    QMetaObject::invokeMethod(this, [this] { DownloadEnded(); }, Qt::QueuedConnection);
  };
  try {
    worker_ = std::thread(work);
  } catch (...) {
    running_ = false;  // no thread, no Download: the window is as before
    SetCommandsEnabled(true);
    throw;
  }
}

void TForm1::DownloadEnded() {
  if (worker_.joinable()) worker_.join();
  running_ = false;
  SetCommandsEnabled(true);
  if (closeRequested_) close();
}

void TForm1::SetCommandsEnabled(bool enabled) {
  Button2->setEnabled(enabled);
  LoadFile2->setEnabled(enabled);
  Saveas1->setEnabled(enabled);
  Button1->setEnabled(enabled);
  Exit1->setEnabled(enabled);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_) {
    closeRequested_ = true;  // closes when the Download has ended
    event->ignore();
    return;
  }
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

void TForm1::SetStatusLine(int line, const std::string& text) {
  QLabel* label = line == 1 ? Label3 : line == 2 ? Label4 : line == 3 ? Label5 : nullptr;
  if (!label) return;
  label->setText(QString::fromStdString(text));
  if (!text.empty()) label->adjustSize();
  label->repaint();
}

void TForm1::SetProgress(int percent) { gProcess->SetProgress(percent); }

void TForm1::ShowMessage(const std::string& text) { dialogs_->ShowMessage(text); }

void TForm1::SetFileLabel(int label, const std::string& text) {
  QLabel* target = label == 1 ? Label1 : label == 2 ? Label2 : nullptr;
  if (!target) return;
  target->setText(QString::fromStdString(text));
  if (!text.empty()) target->adjustSize();
}

void TForm1::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace q9::gui
