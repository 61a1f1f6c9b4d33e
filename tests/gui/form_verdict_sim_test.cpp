// The verdict strip and the Details panel after Downloads into the simulated machine: OK! on
// green, ERROR! on red with the reason, a Download stopped by a message red as well, and a
// refused one said so with the gauge back at 0%.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include "app/download_command.h"
#include "app/download_ending.h"
#include "gui/details_panel.h"
#include "gui/form1.h"
#include "gui/verdict_strip.h"
#include "tests/gui/at_moment_ui.h"
#include "tests/gui/fake_form_dialogs.h"
#include "tests/gui/sim_board.h"
#include "tests/gui/window_rig.h"

namespace q9::gui {
namespace {

class SimVerdict : public ::testing::Test {
 protected:
  void MakeForm(const sim::SimulatedQ9Options& options = {}) {
    form = std::make_unique<TForm1>(
        ProgramServices(true, [options] { return std::make_unique<test::SimBoard>(options); }),
        &dialogs);
    form->ComboBox1->setCurrentText(QStringLiteral("sim"));
  }
  // The program's Download; while `stopAt` holds, the Stop button is pressed once status
  // `text` has been shown and the gauge has reached `percent` (-1: at the text).
  void MakeStoppingForm(const std::string& text, int percent) {
    auto services = ProgramServices(
        true, [] { return std::make_unique<test::SimBoard>(sim::SimulatedQ9Options{}); });
    form = std::make_unique<TForm1>(
        test::WithUiBetween(services,
                            [this, text, percent](Ui& window) -> std::unique_ptr<Ui> {
                              if (!stopAt) return nullptr;
                              return std::make_unique<test::AtMomentUi>(
                                  window, *form, text, percent,
                                  [f = form.get()] { f->Strip->StopButton()->click(); });
                            }),
        &dialogs);
    form->ComboBox1->setCurrentText(QStringLiteral("sim"));
  }
  bool stopAt = true;

  // The Q9 image's bytes all 0x5A: bit 3 set, which a stuck chip reads as 0.
  void LoadSet() {
    form->LoadPath(files.WriteProgram("fw.bin", 3000));
    form->LoadPath(files.Write("data.rom", std::string(6000, '\x5A')));
  }
  void Download() {
    form->Button2->click();
    ASSERT_TRUE(test::WaitForDownloadEnd(*form));
  }

  test::FileFolder files;
  test::FakeFormDialogs dialogs;
  std::unique_ptr<TForm1> form;
};

// "Took 9.09 s (simulated)"
const QRegularExpression kSimulatedTime(QStringLiteral("^Took [0-9.]+ s \\(simulated\\)$"));

TEST_F(SimVerdict, OkOnGreenWithWhatWasWrittenAndHowLong) {
  MakeForm();
  LoadSet();
  Download();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form->Label5->text(), "OK!");
  EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::Ok);
  EXPECT_EQ(form->Strip->Word(), "OK!");
  EXPECT_GT(form->Strip->WordBackground().green(), 100);
  EXPECT_LT(form->Strip->WordBackground().red(), 50);
  EXPECT_EQ(form->Strip->Reason(), "Q9 flash on 9 chips, GD32 written");
  EXPECT_TRUE(kSimulatedTime.match(form->Strip->Time()).hasMatch())
      << form->Strip->Time().toStdString();
  ASSERT_TRUE(form->LastDownload());
  EXPECT_EQ(form->LastDownload()->record.verdict, "OK!");
  EXPECT_EQ(form->LastDownload()->record.findings.matchedChips, 0x1FF);
}

// Five chips fail: the first status line is longer than the window is wide, so it is cut
// short there, and read whole in its tooltip and in the Details panel.
TEST_F(SimVerdict, FiveChipFaultsOnRedWithTheWholeFailureInTheDetails) {
  MakeForm(test::WithChipFaults({"2:dead", "3:dead", "6:stuck", "7:foreign", "8:dead"}));
  LoadSet();
  form->show();
  Download();
  const QString line1 = form->Label3->text();
  EXPECT_TRUE(line1.startsWith(QStringLiteral("Write Q9 flash,Verify..."))) << line1.toStdString();
  EXPECT_EQ(form->Label5->text(), "ERROR!");

  EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::Error);
  EXPECT_EQ(form->Strip->Word(), "ERROR!");
  EXPECT_GT(form->Strip->WordBackground().red(), 150);
  EXPECT_LT(form->Strip->WordBackground().green(), 50);
  const std::string failure = FailureAfterError(line1.toStdString());
  EXPECT_NE(failure.find("not found"), std::string::npos) << failure;
  EXPECT_NE(failure.find("failed"), std::string::npos) << failure;
  EXPECT_EQ(form->Strip->Reason().toStdString(), failure);
  EXPECT_TRUE(kSimulatedTime.match(form->Strip->Time()).hasMatch());

  EXPECT_TRUE(form->Label3->Elided());
  EXPECT_EQ(form->Label3->toolTip(), line1);
  form->SetDetailsOpen(true);
  EXPECT_TRUE(form->Details->isVisible());
  EXPECT_TRUE(form->Details->Lines().join(QLatin1Char('\n')).contains(line1));
  EXPECT_GE(form->Details->Lines().indexOf(
                QRegularExpression(QStringLiteral("  position 2  no chip  JEDEC [0-9A-F]{6}"))),
            0)
      << form->Details->Lines().join(QLatin1Char('\n')).toStdString();

  // Wide enough, the line is whole again and needs no tooltip.
  form->resize(1400, form->height());
  EXPECT_FALSE(form->Label3->Elided());
  EXPECT_TRUE(form->Label3->toolTip().isEmpty());
}

TEST_F(SimVerdict, AMachineThatDoesNotAnswerEndsRedWithItsMessage) {
  sim::SimulatedQ9Options dead;
  dead.machine.dead = true;
  MakeForm(dead);
  LoadSet();
  Download();
  EXPECT_EQ(form->Label5->text(), "");  // the form's verdict line stays empty, as before
  EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::Error);
  EXPECT_EQ(form->Strip->Word(), "ERROR!");
  // The box's text, then what was tried.
  EXPECT_TRUE(form->Strip->Reason().startsWith(
      QString::fromUtf8("Please Check Machine Power On \xE2\x80\x93 Serial Port Select: "
                        "no byte came back to 7 syncs")))
      << form->Strip->Reason().toStdString();
  EXPECT_EQ(dialogs.messages,
            std::vector<std::string>{"Please Check Machine Power On \n\nSerial Port Select\n"});
  EXPECT_NE(dialogs.details[0].find("DTR normal and inverted"), std::string::npos);
}

TEST_F(SimVerdict, ARefusedDownloadSaysSoAndLeavesNoOldHundredPercent) {
  MakeForm();
  LoadSet();
  Download();
  ASSERT_EQ(form->gProcess->Progress(), 100);

  form->LoadPath(files.Path("gone.bin"));
  Download();
  EXPECT_EQ(dialogs.messages.back(), kMcuLoadFailedMessage);
  EXPECT_EQ(form->gProcess->Progress(), 0);
  EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::NotStarted);
  EXPECT_EQ(form->Strip->Word(), "Not started");
  EXPECT_EQ(form->Strip->Reason().toStdString(), OneLine(kMcuLoadFailedMessage));
  EXPECT_TRUE(form->Strip->Time().isEmpty());
}

// The HEX file is read again as the Download starts: one broken since is refused, and its
// label shows it failed, as after Load File.
TEST_F(SimVerdict, AHexFileBrokenSinceItWasLoadedIsShownAsFailed) {
  MakeForm();
  const std::string hex = files.Write("fw.hex", ":080000000010002005000008BB\n:00000001FF\n");
  form->LoadPath(hex);
  ASSERT_TRUE(form->Label1Note->isHidden());
  files.Write("fw.hex", ":080000000010002005000008BC\n:00000001FF\n");
  Download();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Checksum Error reading Hexfile"});
  EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::NotStarted);
  EXPECT_FALSE(form->Label1Note->isHidden());
  EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_TRUE(form->Label1->toolTip().contains(QStringLiteral(", line 1: checksum 0xBC")))
      << form->Label1->toolTip().toStdString();
}

// A Stop in each phase ends the Download there, "Stopped" and never OK!, and leaves the
// machine able to take the next Download, which ends OK!.
TEST_F(SimVerdict, AStopInEachPhaseThenTheNextDownloadEndsOk) {
  struct Case {
    const char* text;  // the status text that comes before the stop
    int percent;
    int line;             // the phase's own status line
    const char* stopped;  // what it says then
    const char* reason;
  };
  const Case cases[] = {
      {"Erase FLASH,wait...", -1, 1, "Erase FLASH,wait...Stopped",
       "Stopped while erasing the Q9 flash"},
      {"Write Q9 flash...", 30, 1, "Write Q9 flash...Stopped",
       "Stopped while writing the Q9 flash"},
      {"Write GD32...", 20, 2, "Write GD32...Stopped", "Stopped while writing the MCU program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    stopAt = true;
    MakeStoppingForm(c.text, c.percent);
    LoadSet();
    Download();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ((c.line == 1 ? form->Label3 : form->Label4)->text().toStdString(), c.stopped);
    EXPECT_EQ(form->Label5->text(), "Stopped");
    EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::Stopped);
    EXPECT_EQ(form->Strip->Word(), "Stopped");
    EXPECT_EQ(form->Strip->Reason().toStdString(), c.reason);
    // What the stop left, and that the machine wants a Download before it is used.
    EXPECT_TRUE(form->Strip->Next().endsWith(QStringLiteral("Download again before the machine is used")))
        << form->Strip->Next().toStdString();
    EXPECT_FALSE(form->Details->Lines().filter(QStringLiteral("next: ")).isEmpty());
    EXPECT_EQ(form->LastDownload()->record.verdict, "stopped");

    stopAt = false;
    Download();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form->Label5->text(), "OK!");
    EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::Ok);
  }
}

// Check machine on "sim": its lines in the Details panel, its verdict in the strip, and the
// form's lines, gauge and files as they were. A machine that answers takes a Download after.
TEST_F(SimVerdict, CheckMachineShowsItsLinesAndVerdictAndWritesNothing) {
  struct Case {
    const char* name;
    bool dead;
    VerdictStrip::Look look;
    const char* word;
    const char* reason;
    const char* line;  // one of the panel's lines
  };
  const Case cases[] = {
      // Neither a Download's green nor its red: the check wrote nothing.
      {"answers", false, VerdictStrip::Look::Checked, "Checked",
       "Nothing written \xE2\x80\x93 GD32, bootloader 0x22, 512 KiB flash",
       "bootloader: version 0x22, commands 00 01 02 11 21 31 43 63 73 82 92"},
      {"dead", true, VerdictStrip::Look::Error, "ERROR!", "no answer: nothing came back",
       "sync: try 6 (DTR inverted): nothing came back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedQ9Options options;
    options.machine.dead = c.dead;
    MakeForm(options);
    LoadSet();
    const QString labels = form->Label1->text() + '|' + form->Label2->text();
    ASSERT_TRUE(form->CheckMachine1->isEnabled());
    // From the "…" menu, and from the strip's own button.
    if (c.dead) {
      form->Strip->CheckButton()->click();
    } else {
      form->CheckMachine1->trigger();
    }
    EXPECT_FALSE(form->Button2->isEnabled());  // nothing else runs beside it
    ASSERT_TRUE(test::WaitForDownloadEnd(*form));

    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form->Strip->CurrentLook(), c.look);
    EXPECT_EQ(form->Strip->Word().toStdString(), c.word);
    EXPECT_EQ(form->Strip->Reason().toStdString(), c.reason);
    EXPECT_TRUE(form->Details->Title().startsWith(QStringLiteral("Machine check on sim, ")));
    const QStringList lines = form->Details->Lines();
    EXPECT_TRUE(lines.contains(QString::fromLatin1(c.line))) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("next: ")).size(), c.dead ? 1 : 0);
    EXPECT_EQ(form->Strip->Next().isEmpty(), !c.dead);  // a dead machine's next step, in the strip
    // Save report saves what Details shows: the check.
    EXPECT_EQ(form->ReportText(), form->Details->Text().toStdString());
    EXPECT_NE(form->ReportJson().find("\"check\":\"sim\""), std::string::npos) << form->ReportJson();
    for (ElidingLabel* label : {form->Label3, form->Label4, form->Label5})
      EXPECT_TRUE(label->text().isEmpty());
    EXPECT_EQ(form->gProcess->Progress(), 0);
    EXPECT_EQ(form->Label1->text() + '|' + form->Label2->text(), labels);
    EXPECT_FALSE(form->LastDownload());
    EXPECT_TRUE(form->Button2->isEnabled());
    if (c.dead) continue;

    Download();
    EXPECT_EQ(form->Label5->text(), "OK!");
    EXPECT_EQ(form->Strip->CurrentLook(), VerdictStrip::Look::Ok);
    EXPECT_EQ(form->ReportJson().find("\"check\""), std::string::npos);
  }
}

}  // namespace
}  // namespace q9::gui
