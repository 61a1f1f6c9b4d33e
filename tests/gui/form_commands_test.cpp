// The window's small commands: the port list, About, and the dialogs of Load File and
// Save as.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

#include "gui/form1.h"
#include "app/version.h"
#include "gui/qt_form_dialogs.h"
#include "gui/verdict_strip.h"
#include "tests/gui/fake_form_dialogs.h"

namespace q9::gui {
namespace {

class PortList : public ::testing::Test {
 protected:
  std::unique_ptr<TForm1> MakeForm() {
    FormServices s;
    s.discoverPorts = [this] { return found; };
    return std::make_unique<TForm1>(s, &dialogs);
  }
  std::vector<std::string> found{"COM1", "COM3", "COM10"};
  test::FakeFormDialogs dialogs;
};

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// Search COM lists again; with nothing remembered and no adapter known, nothing is chosen for
// the user (a typed name goes too).
TEST_F(PortList, SearchComReplacesATypedNameAndChoosesNothingUnasked) {
  auto form = MakeForm();
  form->ComboBox1->setCurrentIndex(2);
  form->ComboBox1->lineEdit()->setText(QStringLiteral("COM42"));
  found = {"COM2", "COM5"};
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_EQ(Items(form->ComboBox1), QStringList({"COM2", "COM5"}));
  EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form->ComboBox1->currentText(), "");
}

TEST_F(PortList, ATypedNameIsNotAddedAsAnItem) {
  auto form = MakeForm();
  form->ComboBox1->lineEdit()->setText(QStringLiteral("/dev/ttyUSB0"));
  QTest::keyClick(form->ComboBox1->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(form->ComboBox1->currentText(), "/dev/ttyUSB0");
  EXPECT_EQ(Items(form->ComboBox1), QStringList({"COM1", "COM3", "COM10"}));
}

TEST_F(PortList, NoPortAndFailedDiscovery) {
  found = {"no COM"};
  auto form = MakeForm();
  EXPECT_EQ(Items(form->ComboBox1), QStringList({"no COM"}));
  EXPECT_EQ(form->ComboBox1->currentText(), "no COM");

  // Listing failed: an empty list, nothing selected, and a typed name is gone too.
  found = {};
  form->ComboBox1->lineEdit()->setText(QStringLiteral("COM9"));
  form->Button1Click();
  EXPECT_EQ(form->ComboBox1->count(), 0);
  EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form->ComboBox1->currentText(), "");
  EXPECT_TRUE(dialogs.messages.empty());
}

// The remembered adapter was unplugged when the window started: F5 refuses until it is back,
// then writes to it, and to nothing else meanwhile.
TEST_F(PortList, AnAdapterPluggedInLaterIsFoundAtF5) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath("q9updater.ini"), QSettings::IniFormat);
  settings.setValue("port", QStringLiteral("COM9"));
  std::vector<std::string> downloadedTo;
  FormServices s;
  s.discoverPorts = [this] { return found; };
  s.runDownload = [&](DownloadJob& job) {
    downloadedTo.push_back(job.setting.port.name);
    return JournaledDownload{};
  };
  TForm1 form(s, &dialogs);
  FormStartup startup;
  startup.settings = &settings;
  form.Start(startup);
  form.Button2->click();
  EXPECT_TRUE(downloadedTo.empty());
  EXPECT_EQ(form.Strip->Reason(), "COM9 is not connected: plug the adapter in or choose a port");

  found = {"COM1", "COM3", "COM9"};
  form.Button2->click();
  while (form.DownloadRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(downloadedTo, std::vector<std::string>{"COM9"});
}

TEST(About, ShowsThreeLinesThenTheBuildVersion) {
  test::FakeFormDialogs dialogs;
  TForm1 form({}, &dialogs);
  form.About1->trigger();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], std::string("SoftWare Version: 4.3 STM323-GD\n  2021.10.30   \n") +
                                     "q9updater " + q9::BuildVersion() + "\n");
}

TEST(Exit, ClosesTheWindowAndSavesNothing) {
  test::FakeFormDialogs dialogs;
  int saves = 0;
  FormServices s;
  s.saveAs = [&](ImageStore&, Ui&, const FormServices::ChooseName&) { ++saves; };
  TForm1 form(s, &dialogs);
  form.show();
  form.Exit1->trigger();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(dialogs.messages.empty());
}

class FileDialogs : public ::testing::Test {
 protected:
  FileDialogs() {
    FormServices s;
    s.loadFile = [this](ImageStore& store, Ui&) { loadedNames.push_back(store.openFileName); };
    s.saveAs = [this](ImageStore&, Ui&, const FormServices::ChooseName& choose) {
      savedNames.push_back(choose());
    };
    form = std::make_unique<TForm1>(s, &dialogs);
  }
  test::FakeFormDialogs dialogs;
  std::unique_ptr<TForm1> form;
  std::vector<std::string> loadedNames;
  std::vector<std::optional<std::string>> savedNames;
};

TEST_F(FileDialogs, OpenDialogOffersTheFiveFiltersAndStartsFromTheLastName) {
  dialogs.openAnswers = {"/tmp/fw.hex", "/tmp/data.rom"};
  form->LoadFile2->trigger();
  form->LoadFile2->trigger();
  ASSERT_EQ(dialogs.openFilters.size(), 2u);
  EXPECT_EQ(dialogs.openFilters[0],
            "Intel Hex(*.hex)|*.hex|Binary(*.bin)|*.bin|STB File(*.stb)|*.stb|ROM File(*.rom)|*.rom|"
            "Alll File(*.*)|*.*");
  EXPECT_EQ(dialogs.openStartNames, (std::vector<std::string>{"", "/tmp/fw.hex"}));
  EXPECT_EQ(loadedNames, (std::vector<std::string>{"/tmp/fw.hex", "/tmp/data.rom"}));
}

// Qt's file dialog takes the patterns from the last parentheses; Windows matches them in
// any case, so both cases are offered.
TEST(OpenDialogFilters, OneQtFilterPerPairInTheirOrder) {
  EXPECT_EQ(QtNameFilters(kOpenFilter),
            QStringList({"Intel Hex(*.hex) (*.hex *.HEX)", "Binary(*.bin) (*.bin *.BIN)",
                         "STB File(*.stb) (*.stb *.STB)", "ROM File(*.rom) (*.rom *.ROM)",
                         "Alll File(*.*) (*.*)"}));
  EXPECT_EQ(QtNameFilters("Images|*.a;*.b|Dangling"), QStringList({"Images (*.a *.b *.A *.B)"}));
  EXPECT_TRUE(QtNameFilters("").isEmpty());
}

TEST(FailingCommand, IsShownInABoxAndTheWindowGoesOn) {
  test::FakeFormDialogs dialogs;
  dialogs.openAnswers = {"/tmp/fw.hex"};
  FormServices s;
  s.loadFile = [](ImageStore&, Ui&) { throw std::runtime_error("out of memory"); };
  TForm1 form(s, &dialogs);
  form.LoadFile2->trigger();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"out of memory"});
  EXPECT_TRUE(form.LoadFile2->isEnabled());
}

TEST_F(FileDialogs, CancelledOpenDialogLoadsNothingAndKeepsTheLastName) {
  dialogs.openAnswers = {"/tmp/fw.hex", std::nullopt};
  form->LoadFile2Click();
  form->LoadFile2Click();
  EXPECT_EQ(loadedNames.size(), 1u);
  EXPECT_EQ(form->Store().openFileName, "/tmp/fw.hex");
}

TEST_F(FileDialogs, SaveAsAsksForANameOnlyWhenTheCommandDoes) {
  dialogs.saveAnswers = {"/tmp/set", std::nullopt};
  form->Saveas1->trigger();
  form->Saveas1->trigger();
  EXPECT_EQ(dialogs.saveDialogs, 2);
  ASSERT_EQ(savedNames.size(), 2u);
  EXPECT_EQ(savedNames[0], "/tmp/set");
  EXPECT_EQ(savedNames[1], std::nullopt);
}

}  // namespace
}  // namespace q9::gui
