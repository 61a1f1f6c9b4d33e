// Around the form, with the Download played by the test: the strip while a Download runs,
// the detail under a message box's fixed text, and the report of the last Download.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <nlohmann/json.hpp>

#include "gui/details_panel.h"
#include "gui/form1.h"
#include "gui/verdict_strip.h"
#include "tests/gui/fake_form_dialogs.h"
#include "tests/gui/window_rig.h"

namespace q9::gui {
namespace {

class StripRig : public ::testing::Test {
 protected:
  // A Download that runs `job` on the worker, then ends as `ending` says.
  void MakeForm(std::function<void(DownloadJob&)> job, DownloadEnding ending = {}) {
    FormServices s;
    s.discoverPorts = [] { return std::vector<std::string>{"COM4"}; };
    s.runDownload = [job, ending](DownloadJob& j) {
      job(j);
      JournaledDownload result;
      result.port = j.setting.port;
      result.ending = ending;
      result.record.port = j.setting.port.name;
      result.record.verdict = ending.kind == DownloadEnding::Kind::Ok ? "OK!" : "ERROR!";
      result.journal = {{JournalEntry::Kind::StatusLine, 250, 1, "Erase FLASH,wait...", {}}};
      return result;
    };
    form = std::make_unique<TForm1>(s, &dialogs);
  }
  test::FakeFormDialogs dialogs;
  std::unique_ptr<TForm1> form;
  test::FileFolder files;
};

TEST_F(StripRig, WhileRunningThePhaseInWordsTheTimeAndStop) {
  std::atomic<bool> release{false};
  MakeForm([&](DownloadJob& job) {
    job.ui.SetStatusLine(1, "Erase FLASH,wait...");
    job.ui.ReportProgress({ProgressStep::ErasingQ9});
    while (!release) QThread::yieldCurrentThread();
  });
  form->show();
  form->Button2->click();
  // The step comes over from the worker.
  QDeadlineTimer deadline(60000);
  while (form->Strip->Reason() != QStringLiteral("Erasing the Q9 flash") && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::Running);
  EXPECT_EQ(form->Strip->Reason(), QStringLiteral("Erasing the Q9 flash"));
  EXPECT_TRUE(form->Strip->Word().contains(QLatin1Char(':')));  // the time so far, 0:00
  EXPECT_TRUE(form->Strip->StopButton()->isVisible());
  release = true;
  ASSERT_TRUE(test::WaitForDownloadEnd(*form));
  EXPECT_FALSE(form->Strip->StopButton()->isVisible());
}

// The Stop button, Esc and closing the window each ask the running Download to stop; it
// ends at its next safe point, and a closed window goes once it has.
TEST_F(StripRig, StopButtonEscAndClosingEachStopTheDownload) {
  struct Way {
    const char* name;
    std::function<void(TForm1&)> ask;
    bool closes;
  };
  const Way ways[] = {
      {"Stop button", [](TForm1& f) { f.Strip->StopButton()->click(); }, false},
      {"Esc", [](TForm1& f) { QTest::keyClick(&f, Qt::Key_Escape); }, false},
      {"closing the window, answered Stop and close", [](TForm1& f) { EXPECT_FALSE(f.close()); }, true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    std::atomic<bool> sawStop{false};
    MakeForm(
        [&](DownloadJob& job) {
          // A phase that waits for the machine until a stop comes.
          while (!StopRequested(job.setting.stop)) QThread::yieldCurrentThread();
          sawStop = true;
          job.ui.SetStatusLine(3, "Stopped");
        },
        {DownloadEnding::Kind::Stopped, "Stopped while erasing the Q9 flash", 3, false});
    dialogs.askAnswers = {true};
    form->show();
    QApplication::setActiveWindow(form.get());
    form->Button2->click();
    ASSERT_TRUE(form->DownloadRunning());
    way.ask(*form);
    EXPECT_FALSE(form->Strip->StopButton()->isEnabled());  // asked once is enough
    ASSERT_TRUE(test::WaitForDownloadEnd(*form));
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(form->Label5->text(), "Stopped");
    EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::Stopped);
    EXPECT_EQ(form->Strip->Word(), "Stopped");
    EXPECT_EQ(form->Strip->Reason(), "Stopped while erasing the Q9 flash");
    EXPECT_EQ(form->isVisible(), !way.closes);
  }
}

// The box keeps the form's text; what the core knows beyond it comes as the box's detail.
TEST_F(StripRig, AMessageBoxKeepsItsTextAndCarriesTheDetail) {
  MakeForm([](DownloadJob& job) {
    job.ui.ShowDetailedMessage("Can't open COM4", "in use by PID 1234 (picocom)");
    job.ui.ShowMessage("Please Load File!");
  });
  form->Button2->click();
  ASSERT_TRUE(test::WaitForDownloadEnd(*form));
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{"Can't open COM4", "Please Load File!"}));
  EXPECT_EQ(dialogs.details, (std::vector<std::string>{"in use by PID 1234 (picocom)", ""}));
}

TEST_F(StripRig, TheReportOfTheLastDownloadAsJsonAndAsText) {
  MakeForm([](DownloadJob&) {}, {DownloadEnding::Kind::Error, "#2,#3 not found", 12.5, false});
  EXPECT_FALSE(form->SaveReport->isEnabled());  // nothing to report before a Download
  form->Button2->click();
  ASSERT_TRUE(test::WaitForDownloadEnd(*form));
  EXPECT_EQ(form->Strip->Time(), "Took 12.5 s");
  EXPECT_TRUE(form->SaveReport->isEnabled());

  const std::string json = files.Path("report.json");
  const std::string text = files.Path("report.txt");
  dialogs.reportAnswers = {json, text};
  form->SaveReport->trigger();
  form->Details->SaveButton()->click();
  ASSERT_EQ(dialogs.reportStartNames.size(), 2u);
  EXPECT_TRUE(QString::fromStdString(dialogs.reportStartNames[0]).endsWith(".json"));

  QFile jsonFile(QString::fromStdString(json));
  ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
  const auto record = nlohmann::json::parse(jsonFile.readAll().toStdString());
  EXPECT_EQ(record["port"], "COM4");
  EXPECT_EQ(record["verdict"], "ERROR!");
  QFile textFile(QString::fromStdString(text));
  ASSERT_TRUE(textFile.open(QIODevice::ReadOnly));
  const QString report = QString::fromUtf8(textFile.readAll());
  EXPECT_TRUE(report.contains(QStringLiteral("ERROR!  #2,#3 not found")));
  EXPECT_TRUE(report.contains(QStringLiteral("0.250 s  line 1  Erase FLASH,wait...")));
  EXPECT_TRUE(dialogs.messages.empty());

  // A report that cannot be written says so, with the system's reason.
  form->SaveReportTo(files.Path("no-such-folder/report.json"));
  ASSERT_EQ(dialogs.messages, std::vector<std::string>{"Error writing file"});
  EXPECT_NE(dialogs.details[0].find("no-such-folder"), std::string::npos);
}

}  // namespace
}  // namespace q9::gui
