// A Download as the window runs it: how its end reads on the strip, what its journal and
// record keep, and the report's text.
#include "app/journaled_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/record_text.h"
#include "tests/app/scripted_phases.h"
#include "tests/flashlink/fake_flash_tool.h"
#include "tests/support/program_image.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

using test::FakeClock;
using test::RecordingUi;

// A journal that has shown `shown` in order: "1:text" a status line, "!text|detail" a
// message box ("?hint" before it: the hint that comes with the boxes from then on); then the
// step the Download reported last, if any.
struct Shown {
  std::vector<std::string> items;
  std::optional<ProgressStep> step = std::nullopt;
};

DownloadEnding EndingAfter(Verdict verdict, const char* phase, const Shown& shown,
                           const DownloadFindings& findings = {}, uint8_t chipKind = 0) {
  RecordingUi ui;
  FakeClock clock;
  DownloadJournal journal(ui, clock);
  for (const std::string& item : shown.items) {
    if (item[0] == '?') {
      journal.SetHintSource([hint = item.substr(1)] { return hint; });
    } else if (item[0] == '!') {
      const size_t bar = item.find('|');
      journal.ShowDetailedMessage(
          item.substr(1, bar == std::string::npos ? std::string::npos : bar - 1),
          bar == std::string::npos ? "" : item.substr(bar + 1));
    } else {
      journal.SetStatusLine(item[0] - '0', item.substr(2));
    }
  }
  if (shown.step) journal.ReportProgress({*shown.step});
  return EndingOf(verdict, phase, journal, findings, chipKind);
}

TEST(DownloadEnding, ReadsAsTheStripShowsIt) {
  DownloadFindings nine;
  nine.chipSumsReported = true;
  nine.matchedChips = 0x1FF;
  using K = DownloadEnding::Kind;
  struct Case {
    const char* name;
    DownloadEnding got;
    K kind;
    const char* reason;
  };
  const Case cases[] = {
      {"a full set written", EndingAfter(Verdict::Ok, kMcuPhase, {}, nine, 2), K::Ok,
       "Q9 flash on 9 chips, GD32 written"},
      {"the MCU alone", EndingAfter(Verdict::Ok, kMcuPhase, {}, {}, 1), K::Ok, "STM32 written"},
      {"chips not found",
       EndingAfter(Verdict::Error, kMcuPhase,
                   {{"1:Write Q9 flash,Verify...,#1,#4,#5,#8 ERROR! #2,#3,#6,#7 not found",
                     "2:Write GD32...done!", "3:ERROR!"}}),
       K::Error, "#2,#3,#6,#7 not found"},
      {"a flash tool that fell silent",
       EndingAfter(
           Verdict::Error, kMcuPhase,
           {{"1:Write Q9 flash...ERROR!",
             "!The flash tool stopped answering!\n\nThe Q9 flash is not confirmed.", "3:ERROR!"}}),
       K::Error, "The flash tool stopped answering! \xE2\x80\x93 The Q9 flash is not confirmed."},
      // No verdict after a phase began: it stopped with a message, and that is the reason.
      {"a refused write", EndingAfter(Verdict::None, kMcuPhase, {{"!Write failed at 0x08000100"}}),
       K::Error, "Write failed at 0x08000100"},
      {"a port in use",
       EndingAfter(Verdict::None, kFlashToolPhase,
                   {{"!Can't open COM7|in use by another program"}}),
       K::Error, "Can't open COM7: in use by another program"},
      {"a dead machine",
       EndingAfter(Verdict::None, kFlashToolPhase,
                   {{"!Please Check Machine Power On \n\nSerial Port Select\n"}}),
       K::Error, "Please Check Machine Power On \xE2\x80\x93 Serial Port Select"},
      // Stopped: where it stopped, from the step it reported last.
      {"a stop in the erase wait",
       EndingAfter(Verdict::Stopped, kQ9FlashPhase,
                   {{"1:Erase FLASH,wait...Stopped", "3:Stopped"}, ProgressStep::ErasingQ9}),
       K::Stopped, "Stopped while erasing the Q9 flash"},
      {"a stop between the flash tool and the Q9 flash",
       EndingAfter(Verdict::Stopped, kQ9FlashPhase,
                   {{"1:Falsh tools...done!", "3:Stopped"}, ProgressStep::ConnectingToTool}),
       K::Stopped, "Stopped while connecting to the flash tool"},
      // A failure before the stop is not hidden behind it.
      {"chips not found, then a stop in the MCU write",
       EndingAfter(Verdict::Stopped, kMcuPhase,
                   {{"1:Write Q9 flash,Verify...,#1,#2 ERROR! #3 not found", "2:Write GD32...Stopped",
                     "3:Stopped"},
                    ProgressStep::WritingMcu}),
       K::Error, "#3 not found, then stopped while writing the MCU program"},
      // No phase began: refused before any port was opened.
      {"nothing loaded", EndingAfter(Verdict::None, "", {{"!Please Load File!"}}), K::NotStarted,
       "Please Load File!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.kind, c.kind);
    EXPECT_EQ(c.got.reason, c.reason);
  }
}

// Each kind of failure comes with what to do next, the same for the strip, Details and
// q9flash's hint line; a failure whose message says it all has none.
TEST(DownloadEnding, EachFailureNamesItsNextStep) {
  struct Case {
    const char* name;
    DownloadEnding got;
    const char* next;
  };
  const Case cases[] = {
      {"chips not found",
       EndingAfter(Verdict::Error, kMcuPhase, {{"1:Write Q9 flash,Verify...,#1 ERROR! #2 not found"}}),
       "Check the seating and solder of the chips named, or run Check machine"},
      {"a silent machine",
       EndingAfter(Verdict::None, kFlashToolPhase, {{"!Please Check Machine Power On \n\nSerial Port Select\n"}}),
       "Check the power, the cable and the boot wiring: run Check machine"},
      {"a silent flash tool",
       EndingAfter(Verdict::Error, kMcuPhase,
                   {{"!The flash tool stopped answering!\n\nThe Q9 flash is not confirmed."}}),
       "Unplug nothing and Download again; if it happens again, lower the rate (q9flash --baud 921600)"},
      {"a damaged HEX file",
       EndingAfter(Verdict::None, "", {{"!Checksum Error reading Hexfile|fw.hex, line 12: checksum 0xF3"}}),
       "The file is damaged: get it again"},
      {"no program",
       EndingAfter(Verdict::None, "",
                   {{"!notes.txt does not start with a program for this MCU (stack 0x6C6C6568, reset 0x0000006F)"}}),
       "Choose the MCU firmware file"},
      {"a port with its hint", EndingAfter(Verdict::None, kFlashToolPhase, {{"?Close it", "!Can't open COM7|in use"}}),
       "Close it"},
      {"a stop after a failure",
       EndingAfter(Verdict::Stopped, kMcuPhase, {{"1:Write Q9 flash,Verify...,#1 ERROR! #2 not found"}}),
       "Check the seating and solder of the chips named, or run Check machine"},
      {"written", EndingAfter(Verdict::Ok, kMcuPhase, {}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got.next, c.next) << c.name;
}

// Refuses every open with the reason given.
class RefusingOpener : public PortOpener {
 public:
  explicit RefusingOpener(OpenError why) : why_(why) {}
  std::unique_ptr<SerialPort> Open(const std::string&, PortPurpose, OpenError* error) override {
    if (error) *error = why_;
    return nullptr;
  }

 private:
  OpenError why_;
};

struct JournaledRig {
  JournaledDownload Run(PortOpener& opener, DownloadPhases* phases = nullptr) {
    setting.port.name = "/dev/ttyUSB0";
    setting.port.serial = "A50285BI";
    return RunJournaledDownload(store, ui, opener, clock, link, flashTool, setting, phases);
  }
  void LoadSet() {
    test::StartAsProgram(store.mcuImage.data());
    store.McuLength = 300;
    store.Q9Length = 2048;
    store.loadedKind = LoadedKind::Stb;
  }
  RecordingUi ui;
  FakeClock clock;
  LinkState link;
  ImageStore store;
  std::vector<uint8_t> flashTool = std::vector<uint8_t>(1024, 0xA5);
  DownloadSetting setting;
};

TEST(JournaledDownload, APortTheUserMayNotOpenGetsItsReasonAndWhatToDo) {
  JournaledRig rig;
  rig.LoadSet();
  rig.link.chipKind = 2;  // from an earlier Download
  RefusingOpener opener(OpenError::PermissionDenied);
  const JournaledDownload run = rig.Run(opener);

  // The box keeps its text; its detail says why and what to do.
  ASSERT_EQ(rig.ui.messages, std::vector<std::string>{"Can't open /dev/ttyUSB0"});
  EXPECT_EQ(rig.ui.details[0].rfind("permission denied\n\n", 0), 0u) << rig.ui.details[0];
  EXPECT_NE(rig.ui.details[0].find("dialout"), std::string::npos);
  ASSERT_EQ(run.journal.size(), 5u);  // three lines cleared, the message, its hint
  EXPECT_EQ(run.journal[3].kind, JournalEntry::Kind::Message);
  EXPECT_EQ(run.journal[4].kind, JournalEntry::Kind::Hint);

  EXPECT_EQ(run.ending.kind, DownloadEnding::Kind::Error);
  EXPECT_EQ(run.ending.reason, "Can't open /dev/ttyUSB0: permission denied");
  EXPECT_EQ(run.record.verdict, "ERROR!");
  EXPECT_EQ(run.record.messages,
            std::vector<std::string>{"Can't open /dev/ttyUSB0: permission denied"});
  EXPECT_EQ(run.record.adapterSerial, "A50285BI");
  EXPECT_EQ(run.record.chipKind, 0);  // not probed in this Download
  EXPECT_EQ(rig.link.chipKind, 2);    // and the window's last probe stands
  ASSERT_EQ(run.record.phaseSeconds.size(), 1u);
  EXPECT_EQ(run.record.phaseSeconds[0].first, kFlashToolPhase);
}

TEST(JournaledDownload, PhasesAreHeardAsTheyBeginAndTimedOnTheDownloadsClock) {
  JournaledRig rig;
  rig.LoadSet();
  std::vector<std::string> heard;
  rig.setting.phaseBegins = [&](const std::string& phase) { heard.push_back(phase); };
  test::ScriptedPhases phases(rig.clock, rig.ui.lines);
  RefusingOpener unused(OpenError::NotFound);
  const JournaledDownload run = rig.Run(unused, &phases);

  EXPECT_EQ(heard, (std::vector<std::string>{kFlashToolPhase, kQ9FlashPhase, kMcuPhase}));
  EXPECT_EQ(run.outcome.verdict, Verdict::Ok);
  EXPECT_EQ(run.ending.kind, DownloadEnding::Kind::Ok);
  // The 300 ms between starting the flash tool and talking to it, on the virtual clock.
  EXPECT_DOUBLE_EQ(run.ending.seconds, 0.3);
  EXPECT_EQ(run.record.lines, (std::vector<std::string>{"", "Wait...", "OK!"}));
  EXPECT_EQ(run.record.verdict, "OK!");
}

// The window's Download keeps the machine from its first phase to its last, as q9flash's
// does: the hold is asked of the window's own opener and lasts until the verdict.
TEST(JournaledDownload, TheMachineIsHeldFromTheFirstPhaseToTheLast) {
  struct HoldingOpener : RefusingOpener {
    HoldingOpener() : RefusingOpener(OpenError::NotFound) {}
    struct Hold : PortReservation {
      explicit Hold(int& holds) : holds_(holds) { ++holds_; }
      ~Hold() override { --holds_; }
      int& holds_;
    };
    std::unique_ptr<PortReservation> Reserve(const std::string&) override {
      return std::make_unique<Hold>(holds);
    }
    int holds = 0;
  } opener;
  JournaledRig rig;
  rig.LoadSet();
  test::ScriptedPhases phases(rig.clock, rig.ui.lines);
  std::vector<int> heldDuring;
  phases.during = [&](PhaseContext&, const test::PhaseCall&) { heldDuring.push_back(opener.holds); };
  const JournaledDownload run = rig.Run(opener, &phases);
  EXPECT_EQ(run.outcome.verdict, Verdict::Ok);
  EXPECT_EQ(heldDuring, (std::vector<int>{1, 1, 1}));  // flash tool, Q9 flash, MCU
  EXPECT_EQ(opener.holds, 0);
}

TEST(JournaledDownload, NothingLoadedIsRefusedBeforeAnyPhase) {
  JournaledRig rig;
  RefusingOpener opener(OpenError::NotFound);
  const JournaledDownload run = rig.Run(opener);
  EXPECT_EQ(run.ending.kind, DownloadEnding::Kind::NotStarted);
  EXPECT_EQ(run.ending.reason, "Please Load File!");
  EXPECT_TRUE(run.record.phaseSeconds.empty());
}

TEST(RecordText, EveryFactOfTheRecordOnItsOwnLine) {
  DownloadRecord r;
  r.utcTime = "2024-05-01T10:11:12Z";
  r.port = "sim";
  r.files = {{"/work/fw.hex", 12, "ab"}};
  r.chipKind = 2;
  r.findings.mcuUniqueId = McuUniqueId{0x51, 0x39, 0, 1, 0x23, 0x47, 0x4D, 0x10, 0xCA, 0xFE, 0, 2};
  r.findings.mcuFlashKiB = 1024;
  r.findings.chipSumsReported = true;
  r.findings.chipSums = {7, 0, 0, 7, 7, 0, 0, 7, 0};
  r.findings.imageSum = 7;
  r.findings.matchedChips = 0x099;
  r.phaseSeconds = {{kFlashToolPhase, 1.5}, {kQ9FlashPhase, 20.4}, {kMcuPhase, 6.5}};
  r.seconds = 28.4;
  r.simulated = true;
  const DownloadEnding ending{DownloadEnding::Kind::Error, "#2,#3 not found", 28.4, true};
  const std::vector<JournalEntry> journal = {
      {JournalEntry::Kind::StatusLine, 1500, 1, "Falsh tools...done!", {}},
      {JournalEntry::Kind::Message, 2000, 0, "Can't open sim", "in use\nby PID 7"},
      {JournalEntry::Kind::Hint, 2000, 0, "Close it.", {}},
  };
  PortDetails port;
  port.name = "sim";
  const std::vector<std::string> lines = RecordTextLines(r, ending, journal, port);
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_EQ(lines[0], "ERROR!  #2,#3 not found");
  EXPECT_TRUE(has("Began 2024-05-01T10:11:12Z, took 28.4 s (simulated)"));
  EXPECT_TRUE(has("File /work/fw.hex  12 bytes  SHA-256 ab"));
  EXPECT_TRUE(has("MCU GD32  unique ID 5139000123474D10CAFE0002  1024 KiB flash"));
  EXPECT_TRUE(has("    1.500 s  line 1  Falsh tools...done!"));
  EXPECT_TRUE(has("    2.000 s  message Can't open sim"));
  EXPECT_TRUE(has("                     in use"));
  EXPECT_TRUE(has("                     by PID 7"));
  EXPECT_TRUE(has("    2.000 s  hint    Close it."));
  EXPECT_TRUE(has("  position 4  0x0007  matches"));
  EXPECT_TRUE(has("  position 2  0x0000"));
  EXPECT_TRUE(has("  Q9 flash  20.4 s"));
}

}  // namespace
}  // namespace q9
