// A Download runs beside the window: what it shows reaches the window's controls, its
// message boxes wait for its end (a box never holds the machine), and the commands that
// would interfere are disabled while it runs and enabled again on every way out.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "gui/form1.h"
#include "gui/verdict_strip.h"
#include "tests/gui/fake_form_dialogs.h"

namespace q9::gui {
namespace {

// Serves the window's events until the Download has ended. The deadline only keeps a
// broken build from hanging the suite.
void WaitForDownloadEnd(const TForm1& form) {
  QDeadlineTimer deadline(60000);
  while (form.DownloadRunning() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_FALSE(form.DownloadRunning());
  QCoreApplication::processEvents();
}

struct CommandStates {
  bool download, loadFile, saveAs, searchCom, exit, about;
  bool operator==(const CommandStates&) const = default;
};

CommandStates States(const TForm1& form) {
  return {form.Button2->isEnabled(), form.LoadFile2->isEnabled(), form.Saveas1->isEnabled(),
          form.Button1->isEnabled(), form.Exit1->isEnabled(),     form.About1->isEnabled()};
}

constexpr CommandStates kAllEnabled{true, true, true, true, true, true};
constexpr CommandStates kDuringDownload{false, false, false, false, false, true};

class DownloadInWindow : public ::testing::Test {
 protected:
  void MakeForm(std::function<void(Ui&)> job) {
    FormServices s;
    s.discoverPorts = [] { return std::vector<std::string>{"COM4"}; };
    s.loadFile = [this](ImageStore&, Ui&) { ++loads; };
    s.saveAs = [this](ImageStore&, Ui&, const FormServices::ChooseName&) { ++saves; };
    s.download = [this, job](ImageStore&, Ui& ui, LinkState&, const std::string& port) {
      ports.push_back(port);
      job(ui);
    };
    form.reset();
    ports.clear();
    loads = saves = 0;
    form = std::make_unique<TForm1>(s, &dialogs);
  }
  test::FakeFormDialogs dialogs;
  std::unique_ptr<TForm1> form;
  std::vector<std::string> ports;
  int loads = 0;
  int saves = 0;
};

TEST_F(DownloadInWindow, StatusLinesAndGaugeReachTheWindow) {
  MakeForm([](Ui& ui) {
    ui.SetStatusLine(1, "Falsh tools...done!");
    ui.SetStatusLine(2, "Wait...");
    ui.SetProgress(150);
    ui.SetStatusLine(2, "Write GD32 done!");
    ui.SetStatusLine(3, "OK!");
  });
  form->ComboBox1->setEditText(QStringLiteral("COM12"));
  form->Button2->click();
  WaitForDownloadEnd(*form);
  EXPECT_EQ(ports, std::vector<std::string>{"COM12"});
  EXPECT_EQ(form->Label3->text(), "Falsh tools...done!");
  EXPECT_EQ(form->Label4->text(), "Write GD32 done!");
  EXPECT_EQ(form->Label5->text(), "OK!");
  EXPECT_EQ(form->gProcess->Progress(), 100);
}

// The Download goes on past its boxes; they open, in order, once it has ended, over the
// strip's verdict and never over a running clock.
TEST_F(DownloadInWindow, MessageBoxesWaitForTheDownloadsEnd) {
  std::atomic<bool> pastTheBoxes{false};
  MakeForm([&](Ui& ui) {
    ui.ShowMessage("Can't open COM port!");
    ui.ShowDetailedMessage("Write failed at 0x08000100", "the page is write-protected");
    pastTheBoxes = true;
    ui.SetStatusLine(3, "after");
  });
  std::vector<bool> endedWhileOpen;
  std::vector<CommandStates> statesWhileOpen;
  std::vector<VerdictStrip::Look> looksWhileOpen;
  dialogs.onMessage = [&](const std::string&) {
    endedWhileOpen.push_back(pastTheBoxes && !form->DownloadRunning());
    statesWhileOpen.push_back(States(*form));
    looksWhileOpen.push_back(form->Strip->CurrentLook());
  };
  form->Button2Click();
  WaitForDownloadEnd(*form);
  EXPECT_EQ(dialogs.messages,
            (std::vector<std::string>{"Can't open COM port!", "Write failed at 0x08000100"}));
  EXPECT_EQ(dialogs.details, (std::vector<std::string>{"", "the page is write-protected"}));
  EXPECT_EQ(endedWhileOpen, (std::vector<bool>{true, true}));
  EXPECT_EQ(statesWhileOpen, (std::vector<CommandStates>{kAllEnabled, kAllEnabled}));
  for (VerdictStrip::Look look : looksWhileOpen) EXPECT_NE(look, VerdictStrip::Look::Running);
  EXPECT_EQ(form->Label5->text(), "after");
}

TEST_F(DownloadInWindow, CommandsDisabledWhileRunningAndEnabledAfterEveryEnding) {
  struct Ending {
    const char* name;
    std::function<void(Ui&)> job;
  };
  const Ending endings[] = {
      {"normal end", [](Ui& ui) { ui.SetStatusLine(3, "OK!"); }},
      {"after a message box", [](Ui& ui) { ui.ShowMessage("Please Load File!"); }},
      {"a thrown exception", [](Ui&) { throw std::runtime_error("port vanished"); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    std::atomic<bool> release{false};
    MakeForm([&](Ui& ui) {
      while (!release) QThread::yieldCurrentThread();
      ending.job(ui);
    });
    EXPECT_EQ(States(*form), kAllEnabled);
    form->Button2Click();
    EXPECT_TRUE(form->DownloadRunning());
    EXPECT_EQ(States(*form), kDuringDownload);

    // Commands reached by other ways than their controls do nothing meanwhile.
    form->Button2Click();
    form->LoadFile2Click();
    form->Saveas1Click();
    form->Button1Click();
    EXPECT_EQ(loads + saves, 0);
    EXPECT_TRUE(dialogs.openFilters.empty());

    release = true;
    WaitForDownloadEnd(*form);
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(States(*form), kAllEnabled);
  }
}

TEST_F(DownloadInWindow, AThrownExceptionIsShownOnce) {
  MakeForm([](Ui&) { throw std::runtime_error("port vanished"); });
  form->Button2Click();
  WaitForDownloadEnd(*form);
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"port vanished"});
}

// Closing during a Download asks first: "Keep going" leaves it running and the window open;
// "Stop and close" closes once the Download has ended.
TEST_F(DownloadInWindow, ClosingAsksFirstAndThenWaitsForTheDownloadToEnd) {
  struct Answer {
    const char* name;
    bool stopAndClose;
  };
  for (const Answer answer : {Answer{"keep going", false}, Answer{"stop and close", true}}) {
    SCOPED_TRACE(answer.name);
    std::atomic<bool> release{false};
    MakeForm([&](Ui& ui) {
      while (!release) QThread::yieldCurrentThread();
      ui.SetStatusLine(3, "OK!");
    });
    dialogs.questions.clear();
    dialogs.askAnswers = {answer.stopAndClose};
    form->show();
    form->Button2Click();
    EXPECT_FALSE(form->close());
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_NE(dialogs.questions[0].find("Download again before the machine is used"), std::string::npos);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->DownloadRunning());
    release = true;
    WaitForDownloadEnd(*form);
    EXPECT_EQ(form->Label5->text(), "OK!");
    EXPECT_EQ(form->isVisible(), !answer.stopAndClose);
  }
}

TEST_F(DownloadInWindow, ASecondDownloadRunsAfterTheFirstHasEnded) {
  int runs = 0;
  MakeForm([&](Ui& ui) { ui.SetStatusLine(1, "run " + std::to_string(++runs)); });
  form->Button2Click();
  WaitForDownloadEnd(*form);
  form->Button2Click();
  WaitForDownloadEnd(*form);
  EXPECT_EQ(form->Label3->text(), "run 2");
}

}  // namespace
}  // namespace q9::gui
