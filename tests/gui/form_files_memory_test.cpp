// Files in the window beyond Load File's dialog: a load that failed is shown as failed, each
// label tells its file's facts, files dropped on the window or named on the command line
// load as Load File would, and a restart brings back the set, the port and the size.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QUrl>

#include "app/download_command.h"
#include "gui/details_panel.h"
#include "gui/form1.h"
#include "gui/qt_form_dialogs.h"
#include "tests/gui/fake_form_dialogs.h"
#include "tests/gui/window_rig.h"

namespace q9::gui {
namespace {

// A program's first two words: its stack at 0x20001000, its reset handler at 0x08000005.
constexpr const char* kGoodHex = ":080000000010002005000008BB\n:00000001FF\n";
constexpr const char* kBadChecksumHex = ":080000000010002005000008BC\n:00000001FF\n";

QColor TextColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

class WindowFiles : public ::testing::Test {
 protected:
  // The program's own Load File; the ports and the Download played by the test.
  FormServices Services() {
    FormServices s = ProgramServices(false);
    s.discoverPorts = [] { return std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB1"}; };
    s.describePorts = {};
    s.runDownload = [this](DownloadJob& job) {
      ports.push_back(job.setting.port.name);
      return JournaledDownload{};
    };
    return s;
  }
  std::unique_ptr<TForm1> MakeForm(const FormStartup& startup = {}) {
    auto form = std::make_unique<TForm1>(Services(), &dialogs);
    form->Start(startup);
    return form;
  }
  void Drop(TForm1& form, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
  }

  test::FileFolder files;
  test::FakeFormDialogs dialogs;
  std::vector<std::string> ports;
};

TEST_F(WindowFiles, AFailedHexLoadIsShownAsFailedUntilALoadIntoItsImageSucceeds) {
  auto form = MakeForm();
  form->LoadPath(files.Write("bad.hex", kBadChecksumHex));
  ASSERT_EQ(dialogs.messages, std::vector<std::string>{"Checksum Error reading Hexfile"});
  EXPECT_EQ(form->Label1->text(), "bad.hex");  // the name, as Load File writes it
  EXPECT_EQ(TextColour(form->Label1), QColor(Qt::red));
  EXPECT_FALSE(form->Label1Note->isHidden());
  EXPECT_EQ(form->Label1Note->text(), "not loaded");
  EXPECT_TRUE(form->Label1->toolTip().startsWith(QStringLiteral("Checksum Error reading Hexfile")));
  EXPECT_TRUE(form->Label2Note->isHidden());

  // A ROM file fills the other image: the MCU side stays failed.
  form->LoadPath(files.WritePattern("data.rom", 300));
  EXPECT_FALSE(form->Label1Note->isHidden());
  EXPECT_EQ(TextColour(form->Label2), QColor(Qt::black));

  const std::string good = files.Write("fw.hex", kGoodHex);
  form->LoadPath(good);
  EXPECT_EQ(TextColour(form->Label1), QColor(Qt::black));
  EXPECT_TRUE(form->Label1Note->isHidden());
  // The label's tooltip: the full path, size, time and the start of the SHA-256.
  const QString tip = form->Label1->toolTip();
  EXPECT_TRUE(
      tip.startsWith(QString::fromStdString(good) + QStringLiteral("\n40 bytes, modified ")))
      << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("SHA-256 ")));
}

// Load File's dialog opens on every kind the updater loads; the form's five follow.
TEST(OpenDialogFilters, EveryKindTheUpdaterLoadsComesFirst) {
  EXPECT_EQ(EveryKindFilter(kOpenFilter),
            "Firmware files (*.hex *.HEX *.bin *.BIN *.stb *.STB *.rom *.ROM)");
}

TEST_F(WindowFiles, DroppedHexAndRomLoadInTheirOrderAsLoadFileWould) {
  auto form = MakeForm();
  const QString hex = QString::fromStdString(files.Write("fw.hex", kGoodHex));
  const QString rom = QString::fromStdString(files.WritePattern("q9.rom", 2048));
  Drop(*form, {hex, rom});
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form->Label1->text(), "fw.hex");
  EXPECT_EQ(form->Label2->text(), "q9.rom");
  EXPECT_EQ(form->Store().McuLength, 8u);
  EXPECT_EQ(form->Store().Q9Length, 2048u);
  EXPECT_EQ(form->Store().loadedKind, LoadedKind::Rom);  // the last file loaded
}

TEST_F(WindowFiles, TheCommandLineLoadsItsFilesAndSelectsItsPort) {
  FormStartup startup;
  startup.files = {files.Write("fw.hex", kGoodHex), files.WritePattern("q9.rom", 1024)};
  startup.port = "/dev/ttyUSB1";
  auto form = MakeForm(startup);
  EXPECT_EQ(form->Label1->text(), "fw.hex");
  EXPECT_EQ(form->Label2->text(), "q9.rom");
  EXPECT_EQ(form->ComboBox1->currentText(), "/dev/ttyUSB1");

  // A port that is not listed is taken as typed.
  startup.port = "/dev/serial/by-id/usb-FTDI_A50285BI";
  auto other = MakeForm(startup);
  EXPECT_EQ(other->ComboBox1->currentText(), "/dev/serial/by-id/usb-FTDI_A50285BI");
}

class WindowRestart : public WindowFiles {
 protected:
  QTemporaryDir dir;
  QSettings settings{dir.filePath("q9updater.ini"), QSettings::IniFormat};

  // A first session: the set of two files, a Download on /dev/ttyUSB1, a larger window.
  void FirstSession(const std::string& mcu, const std::string& rom) {
    FormStartup startup;
    startup.settings = &settings;
    auto form = MakeForm(startup);
    form->LoadPath(mcu);
    form->LoadPath(rom);
    form->ComboBox1->setCurrentText(QStringLiteral("/dev/ttyUSB1"));
    form->Button2Click();
    ASSERT_TRUE(test::WaitForDownloadEnd(*form));
    form->resize(700, 520);
    form->SetDetailsOpen(true);
    form->SoundOnError->setChecked(false);
    form->close();
  }
  std::unique_ptr<TForm1> NextSession() {
    FormStartup startup;
    startup.settings = &settings;
    return MakeForm(startup);
  }
};

TEST_F(WindowRestart, BringsBackTheSetThePortAndTheSize) {
  FirstSession(files.Write("fw.hex", kGoodHex), files.WritePattern("q9.rom", 1024));
  ASSERT_EQ(ports, std::vector<std::string>{"/dev/ttyUSB1"});
  auto form = NextSession();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form->Label1->text(), "fw.hex");
  EXPECT_EQ(form->Label2->text(), "q9.rom");
  EXPECT_EQ(form->Store().McuLength, 8u);
  EXPECT_EQ(form->Store().Q9Length, 1024u);
  EXPECT_EQ(form->Store().loadedKind, LoadedKind::Rom);
  EXPECT_EQ(form->ComboBox1->currentText(), "/dev/ttyUSB1");
  EXPECT_EQ(form->size(), QSize(700, 520));
  EXPECT_FALSE(form->Details->isHidden());
  EXPECT_FALSE(form->SoundOnError->isChecked());
}

// The place is remembered with the size; a place off the screens now (a second monitor
// unplugged, a smaller resolution) brings the window back whole onto the screen.
TEST_F(WindowRestart, ThePlaceComesBackAndStaysOnTheScreen) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    QPoint position;
    QSize size;
  };
  const Case cases[] = {
      {"on the screen", room.topLeft() + QPoint(40, 30), QSize(500, 400)},
      {"beyond the right and bottom", room.bottomRight() + QPoint(300, 300), QSize(500, 400)},
      {"above and left of it", room.topLeft() - QPoint(2000, 2000), QSize(500, 400)},
      {"larger than the screen", room.topLeft(), room.size() + QSize(400, 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.setValue("position", c.position);
    settings.setValue("size", c.size);
    auto form = NextSession();
    const QRect placed(form->pos(), form->size());
    EXPECT_TRUE(room.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height();
    if (room.contains(QRect(c.position, c.size))) {
      EXPECT_EQ(placed, QRect(c.position, c.size));
    }
    form->SetDetailsOpen(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(room.contains(QRect(form->pos(), form->size())));
  }
}

TEST_F(WindowRestart, AFileGoneOrChangedIsNotLoadedAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(const std::string& rom)> afterFirstSession;
    const char* note;
  };
  const Case cases[] = {
      {"gone", [](const std::string& rom) { QFile::remove(QString::fromStdString(rom)); },
       "the file is gone"},
      {"changed", [this](const std::string&) { files.WritePattern("q9.rom", 1000); },
       "changed since, not loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rom = files.WritePattern("q9.rom", 1024);
    FirstSession(files.Write("fw.hex", kGoodHex), rom);
    c.afterFirstSession(rom);
    auto form = NextSession();
    EXPECT_EQ(form->Label1->text(), "fw.hex");
    EXPECT_EQ(TextColour(form->Label1), QColor(Qt::black));
    EXPECT_EQ(form->Label2->text(), "q9.rom");
    EXPECT_EQ(TextColour(form->Label2), QColor(Qt::red));
    EXPECT_EQ(form->Label2Note->text(), c.note);
    // Not the set that was used: a Download is refused until the ROM file loads.
    EXPECT_EQ(DownloadRefusal(form->Store(), std::vector<uint8_t>(16)), kQ9LoadFailedMessage);
  }
}

}  // namespace
}  // namespace q9::gui
