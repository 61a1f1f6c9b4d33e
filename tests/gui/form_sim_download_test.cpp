// Downloads from the window into the simulated machine: the texts land on their lines, the
// verdict on the third, and a machine that does not answer gives its message once.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <fstream>

#include "app/download_command.h"
#include "gui/form1.h"
#include "gui/verdict_strip.h"
#include "serial/opener_wrapper.h"
#include "sim/machine/machine.h"
#include "tests/gui/fake_form_dialogs.h"
#include "tests/support/program_image.h"

namespace q9::gui {
namespace {

// A simulated machine whose MCU runs nothing after the bootloader: a flash tool written
// into it never answers.
class BareMachine : public DownloadTarget {
 public:
  explicit BareMachine(sim::MachineOptions options) : machine_(options) {}
  PortOpener& Ports() override { return watching_; }
  Clock& TargetClock() override { return machine_.VirtualClock(); }
  OpenError LastOpenError() const override { return watching_.LastError(); }
  bool PortWasOpened() const override { return watching_.Opened(); }

 private:
  sim::Machine machine_;
  WatchingOpener watching_{machine_.Ports()};
};

class SimDownload : public ::testing::Test {
 protected:
  void MakeForm(sim::MachineOptions options) {
    form = std::make_unique<TForm1>(
        ProgramServices(true, [options] { return std::make_unique<BareMachine>(options); }), &dialogs);
  }
  // Any file but a ROM file starts as a program.
  void Load(const std::string& name, size_t size) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    if (!name.ends_with(".rom")) bytes = ::q9::test::AsProgram(bytes);
    std::ofstream(path, std::ios::binary) << bytes;
    dialogs.openAnswers = {path};
    form->LoadFile2Click();
  }
  void Download(const char* port = "sim") {
    form->ComboBox1->setCurrentText(QString::fromLatin1(port));
    form->Button2->click();
    QDeadlineTimer deadline(120000);  // keeps a broken build from hanging the suite
    while (form->DownloadRunning() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(form->DownloadRunning());
    QCoreApplication::processEvents();
  }
  std::vector<QString> Lines() const { return {form->Label3->text(), form->Label4->text(), form->Label5->text()}; }

  QTemporaryDir dir;
  test::FakeFormDialogs dialogs;
  std::unique_ptr<TForm1> form;
};

TEST_F(SimDownload, McuImageAloneOnEachChipFamily) {
  struct Case {
    sim::Personality personality;
    const char* line2;
  };
  // Bootloader version 0x22 (the F1's) counts as the GD32 family, as the updater has it.
  const Case cases[] = {{sim::Personality::Stm32V3, "Write STM32...done!"},
                        {sim::Personality::Stm32F1, "Write GD32...done!"},
                        {sim::Personality::Gd32F1, "Write GD32...done!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line2);
    sim::MachineOptions options;
    options.personality = c.personality;
    MakeForm(options);
    Load("fw.bin", 3000);
    Download();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Lines(), (std::vector<QString>{"", c.line2, "OK!"}));
    EXPECT_EQ(form->gProcess->Progress(), 100);
    EXPECT_TRUE(form->Button2->isEnabled());
  }
}

// The program's own simulated machine: the real flash tool on the emulated MCU, nine chips.
TEST_F(SimDownload, FullSetOnTheBuiltInMachine) {
  form = std::make_unique<TForm1>(ProgramServices(true), &dialogs);
  Load("fw.bin", 3000);
  Load("data.rom", 10000);
  Download();
  for (const auto& m : dialogs.messages) ADD_FAILURE() << "message box: " << m;
  EXPECT_EQ(Lines(), (std::vector<QString>{"Write Q9 flash,Verify...OK!", "Write GD32...done!", "OK!"}));
  EXPECT_EQ(form->gProcess->Progress(), 100);
  EXPECT_TRUE(form->Button2->isEnabled());

  // The same machine again, after a Search COM: it answers as before.
  form->Button1Click();
  Download();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form->Label5->text(), "OK!");
}

TEST_F(SimDownload, FlashToolThatNeverAnswersEndsInError) {
  MakeForm({});
  Load("fw.bin", 3000);
  Load("data.rom", 5000);
  Download();
  // The flash tool went in and started; the Q9 flash was not confirmed, the MCU image was
  // still written, and the verdict says so.
  EXPECT_EQ(dialogs.messages.size(), 1u);  // from the Q9 flash phase
  EXPECT_EQ(form->Label3->text(), "Falsh tools...done!");
  EXPECT_EQ(form->Label4->text(), "Write GD32...done!");
  EXPECT_EQ(form->Label5->text(), "ERROR!");
}

TEST_F(SimDownload, DeadMachineGivesItsMessageOnceAndTheWindowComesBack) {
  sim::MachineOptions options;
  options.dead = true;
  MakeForm(options);
  Load("fw.bin", 3000);
  Download();
  const std::vector<std::string> once{"Please Check Machine Power On \n\nSerial Port Select\n"};
  EXPECT_EQ(dialogs.messages, once);
  EXPECT_EQ(form->Label5->text(), "");
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->LoadFile2->isEnabled());

  // A second press starts over and fails the same way.
  dialogs.messages.clear();
  Download();
  EXPECT_EQ(dialogs.messages, once);
}

TEST_F(SimDownload, SimFollowsThePortsFoundAndStaysAfterSearchCom) {
  MakeForm({});
  ASSERT_GE(form->ComboBox1->count(), 1);
  EXPECT_EQ(form->ComboBox1->itemText(form->ComboBox1->count() - 1), "sim");
  // This PC's own ports are built-in UARTs, and no simulator was asked for: none is chosen.
  EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
  form->Button1Click();
  EXPECT_EQ(form->ComboBox1->itemText(form->ComboBox1->count() - 1), "sim");
  EXPECT_EQ(ProgramServices(false).discoverPorts().size() + 1, static_cast<size_t>(form->ComboBox1->count()));
}

TEST_F(SimDownload, NoComCannotBeOpened) {
  MakeForm({});
  Load("fw.bin", 3000);
  Download("no COM");
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Can't open no COM"});  // no detail here
  EXPECT_EQ(Lines(), (std::vector<QString>{"", "", ""}));
}

// After a Load File that failed, the MCU image is the earlier file, not the one chosen: the
// window keeps its own message text, refuses the Download, and runs it once a file loads.
TEST_F(SimDownload, RefusedAfterAFailedLoadUntilAFileLoadsCleanly) {
  MakeForm({});
  Load("fw.bin", 3000);
  dialogs.openAnswers = {dir.filePath("gone.bin").toStdString()};
  form->LoadFile2Click();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Error opening file"});
  Download();
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{"Error opening file", kMcuLoadFailedMessage}));
  EXPECT_EQ(Lines(), (std::vector<QString>{"", "", ""}));

  dialogs.messages.clear();
  Load("fw.bin", 3000);
  Download();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form->Label5->text(), "OK!");
}

// A file that is no program is refused as it loads, with the reason the command line gives;
// the label says it is not loaded, and F5 then writes nothing to any port.
TEST_F(SimDownload, FileThatIsNoProgramIsRefusedAsItLoads) {
  MakeForm({});
  const std::string path = dir.filePath("notes.txt").toStdString();
  std::ofstream(path, std::ios::binary) << "hello";
  dialogs.openAnswers = {path};
  form->LoadFile2Click();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"notes.txt does not start with a program "
                                                       "for this MCU (stack 0x6C6C6568, reset "
                                                       "0x0000006F)"});
  EXPECT_TRUE(form->Label1Note->isVisible() || !form->Label1Note->text().isEmpty());
  EXPECT_NE(form->Strip->Reason(), "Ready: press F5");
  Download();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1], kMcuLoadFailedMessage);
  EXPECT_EQ(Lines(), (std::vector<QString>{"", "", ""}));
}

TEST_F(SimDownload, NothingLoaded) {
  MakeForm({});
  form->SetStatusLine(3, "OK!");
  Download();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Please Load File!"});
  EXPECT_EQ(Lines(), (std::vector<QString>{"", "", ""}));
}

}  // namespace
}  // namespace q9::gui
