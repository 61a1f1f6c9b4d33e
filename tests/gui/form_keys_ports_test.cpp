// The port list people can recognise, and the window's keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "gui/form1.h"
#include "gui/port_list_items.h"
#include "gui/verdict_strip.h"
#include "tests/gui/fake_form_dialogs.h"
#include "tests/gui/sample_ports.h"
#include "tests/gui/window_rig.h"

namespace q9::gui {
namespace {

using test::PlainPort;
using test::UsbPort;

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

class Ports : public ::testing::Test {
 protected:
  std::unique_ptr<TForm1> MakeForm(const FormStartup& startup = {}) {
    FormServices s;
    s.discoverPorts = [] {
      return std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0",
                                      "sim"};
    };
    s.describePorts = [] {
      return std::vector<PortDetails>{PlainPort("/dev/ttyS0"),
                                      UsbPort("/dev/ttyUSB0", "FTDI", "FT232R USB UART", "A50285BI"),
                                      UsbPort("/dev/ttyACM0", "", "", "")};
    };
    s.runDownload = [this](DownloadJob&) {
      ++downloads;
      return JournaledDownload{};
    };
    auto form = std::make_unique<TForm1>(s, &dialogs);
    form->Start(startup);
    return form;
  }
  test::FakeFormDialogs dialogs;
  int downloads = 0;
};

TEST_F(Ports, UsbAdaptersFirstEachWithWhatTheSystemKnows) {
  auto form = MakeForm();
  EXPECT_EQ(Items(form->ComboBox1),
            QStringList({"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1", "sim"}));
  form->ComboBox1->setCurrentIndex(0);
  EXPECT_EQ(form->ComboBox1->currentText(), "/dev/ttyUSB0");  // the box's text: the name alone
  EXPECT_EQ(form->ComboBox1->itemData(0, kPortDescriptionRole).toString(),
            "FTDI FT232R USB UART, serial A50285BI");
  EXPECT_EQ(form->ComboBox1->itemData(1, kPortDescriptionRole).toString(), "USB 0403:6001");
  EXPECT_TRUE(form->ComboBox1->itemData(2, kPortDescriptionRole).toString().isEmpty());
}

// The window at start: the port last used when it is there and no UART; a remembered port
// that has gone is shown, not replaced, the strip says what to do and F5 refuses with it.
TEST_F(Ports, TheRememberedPortOrNoneAndTheStripSaysWhy) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath("q9updater.ini"), QSettings::IniFormat);
  struct Case {
    const char* remembered;
    bool simulator;
    const char* shown;  // the box's text
    const char* strip;
  };
  const Case cases[] = {
      {"/dev/ttyACM0", false, "/dev/ttyACM0", "Load File, then Download (F5)"},
      {"/dev/ttyS1", true, "", "Choose the machine's port, then Download (F5)"},
      {"/dev/ttyUSB7", false, "/dev/ttyUSB7",
       "/dev/ttyUSB7 is not connected: plug the adapter in or choose a port"},
      {"", true, "sim", "Load File, then Download (F5)"},
      {"", false, "", "Choose the machine's port, then Download (F5)"},  // two adapters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remembered);
    settings.setValue("port", QString::fromLatin1(c.remembered));
    FormStartup startup;
    startup.settings = &settings;
    startup.simulator = c.simulator;
    auto form = MakeForm(startup);
    EXPECT_EQ(form->ComboBox1->currentText(), c.shown);
    EXPECT_EQ(form->Strip->Reason(), c.strip);
    if (std::string(c.shown) == c.remembered && c.remembered[0] != '\0') continue;
    if (std::string(c.shown) == "sim") continue;
    // F5 refuses, with the strip's words, and starts nothing.
    form->Button2->click();
    EXPECT_FALSE(form->DownloadRunning());
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(form->Strip->Reason(), c.strip);
    EXPECT_EQ(form->Strip->Word(), "No port");
    EXPECT_TRUE(dialogs.messages.empty());
  }
}

// A wheel turn or an arrow key over the closed box leaves the port as it is.
TEST_F(Ports, TheBoxChangesOnlyOnAChoiceTheUserSees) {
  auto form = MakeForm();
  form->ComboBox1->setCurrentIndex(1);
  const QString chosen = form->ComboBox1->currentText();
  QTest::keyClick(form->ComboBox1->lineEdit(), Qt::Key_Down);
  QTest::keyClick(form->ComboBox1->lineEdit(), Qt::Key_Up);
  QTest::keyClick(form->ComboBox1, Qt::Key_PageDown);
  QWheelEvent wheel(QPointF(5, 5), form->ComboBox1->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(form->ComboBox1, &wheel);
  EXPECT_EQ(form->ComboBox1->currentText(), chosen);
}

class Keys : public ::testing::Test {
 protected:
  Keys() {
    FormServices s;
    s.discoverPorts = [] { return std::vector<std::string>{"COM3"}; };
    s.loadFile = [](ImageStore&, Ui&) {};
    s.runDownload = [this](DownloadJob&) {
      ++downloads;
      return JournaledDownload{};
    };
    form = std::make_unique<TForm1>(s, &dialogs);
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  test::FakeFormDialogs dialogs;
  std::unique_ptr<TForm1> form;
  int downloads = 0;
};

TEST_F(Keys, F5AndCtrlDDownloadCtrlOLoads) {
  QTest::keyClick(form.get(), Qt::Key_F5);
  ASSERT_TRUE(test::WaitForDownloadEnd(*form));
  QTest::keyClick(form->ComboBox1->lineEdit(), Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(test::WaitForDownloadEnd(*form));
  EXPECT_EQ(downloads, 2);
  QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(dialogs.openFilters.size(), 1u);
}

TEST_F(Keys, AltLettersOpenTheMenusAndNeverTypeIntoThePortBox) {
  QLineEdit* edit = form->ComboBox1->lineEdit();
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_F, Qt::AltModifier);
  EXPECT_EQ(edit->text(), "COM3");
  EXPECT_TRUE(form->LoadFile1->isVisible());
  // L in the open File menu is Load File.
  QTest::keyClick(form->LoadFile1, Qt::Key_L);
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->LoadFile1->isVisible());
  EXPECT_EQ(dialogs.openFilters.size(), 1u);
  // The offscreen platform leaves the closed menu the active window; an X server gives
  // the window back by itself.
  QApplication::setActiveWindow(form.get());
  QTest::keyClick(edit, Qt::Key_X, Qt::AltModifier);
  EXPECT_EQ(edit->text(), "COM3");
  QTest::keyClick(form.get(), Qt::Key_A, Qt::AltModifier);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].rfind(kAboutText, 0), 0u) << "Alt+A opens the About box";
}

}  // namespace
}  // namespace q9::gui
