// Every Download that began ends with a summary line that names its verdict and reason, and
// with its record, whatever phase it ended in and however, and the window's strip gives the
// same reason: a table of phase x ending, run dry through both faces with scripted phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/journaled_download.h"
#include "cli/port_download.h"
#include "tests/app/scripted_phases.h"
#include "tests/flashlink/fake_flash_tool.h"
#include "tests/support/program_image.h"
#include "tests/support/recording_ui.h"
#include "tests/support/scratch_dir.h"

namespace q9::cli {
namespace {

// A port that opens (the Download begins) and a clock that only moves when slept on.
class DryTarget : public DownloadTarget {
 public:
  PortOpener& Ports() override { return opener; }
  Clock& TargetClock() override { return clock; }
  OpenError LastOpenError() const override { return OpenError::None; }
  bool PortWasOpened() const override { return true; }
  test::FakeClock clock;
  test::FakeOpener opener{nullptr};
};

struct Script {
  test::ScriptedPhases& phases;
  StopRequest& stop;
  DownloadChecks& checks;
};

// What the tool in RAM answers once it has gone through `parts`, with `stopAfter` asked at
// the end.
ToolDownload ToolAnswer(ToolDownload answer, std::vector<ToolPart> parts, StopRequest* stop,
                        const std::function<void(ToolPart)>& begins) {
  for (ToolPart part : parts) begins(part);
  if (stop) stop->Request();
  answer.taken = true;
  return answer;
}

struct VerdictCase {
  const char* name;
  std::function<void(Script&)> arrange;
  const char* result;        // as the summary line says it
  const char* reason;        // after the seconds, as the strip says it
  const char* recordVerdict;
  const char* stoppedIn;     // the record's "stopped-in"; empty: none
};

void OnCall(Script& s, const std::string& phase, int call, std::function<void(PhaseContext&)> act) {
  auto seen = std::make_shared<int>(0);
  s.phases.during = [phase, call, act, seen](PhaseContext& ctx, const test::PhaseCall& c) {
    if (c.phase == phase && ++*seen == call) act(ctx);
  };
}

const VerdictCase kCases[] = {
    // The original way: the flash tool written by the bootloader, the Q9 flash through it,
    // then the MCU.
    {"FlashToolWithAMessage", [](Script& s) { s.phases.programResults = {1}; }, "ERROR!",
     "phase stopped", "ERROR!", ""},
    {"FlashToolStopped", [](Script& s) { OnCall(s, "program", 1, [&s](PhaseContext&) { s.stop.Request(); }); },
     "Stopped", "Stopped while waking the MCU's bootloader", "stopped", "flash-tool"},
    {"Q9FlashWithAMessage",
     [](Script& s) {
       s.phases.q9Accepted = false;
       OnCall(s, "q9", 1, [](PhaseContext& ctx) { ctx.ui.ShowMessage("The flash tool stopped answering!"); });
     },
     "ERROR!", "The flash tool stopped answering!", "ERROR!", ""},
    // The chips' verdict names what failed; the strip and the summary say just that.
    {"Q9FlashChipsNotFound",
     [](Script& s) {
       s.phases.q9Accepted = false;
       OnCall(s, "q9", 1, [](PhaseContext& ctx) {
         ctx.ui.SetStatusLine(1, "Write Q9 flash,Verify...,#1,#2 ERROR! #3,#4 not found");
       });
     },
     "ERROR!", "#3,#4 not found", "ERROR!", ""},
    {"Q9FlashStopped", [](Script& s) { OnCall(s, "q9", 1, [&s](PhaseContext&) { s.stop.Request(); }); },
     "Stopped", "Stopped while connecting to the flash tool", "stopped", "q9-flash"},
    // Line 3 stays empty here, as the window shows it; the summary still has its verdict, and
    // the reason is the last message box, as on the strip.
    {"McuWithAMessage",
     [](Script& s) {
       s.phases.programResults = {0, 1};
       OnCall(s, "program", 2, [](PhaseContext& ctx) { ctx.ui.ShowMessage("Write failed at 0x08080000"); });
     },
     "ERROR!", "phase stopped", "ERROR!", ""},
    {"McuStopped", [](Script& s) { OnCall(s, "program", 2, [&s](PhaseContext&) { s.stop.Request(); }); },
     "Stopped", "Stopped while waking the MCU's bootloader", "stopped", "mcu"},
    {"WholeDownload", [](Script&) {}, "OK!", "The MCU written", "OK!", ""},
    // The flash tool in RAM carries the Q9 flash and the MCU.
    {"ToolWayRefusedBackup",
     [](Script& s) {
       s.phases.throughTool = [](PhaseContext& ctx, const std::function<void(ToolPart)>& begins) {
         ToolDownload answer;
         answer.q9Done = true;
         ctx.findings->refusedBeforeWriting = true;
         ctx.ui.ShowMessage("The backup of the Q9 flash could not be saved!");
         return ToolAnswer(answer, {ToolPart::Load, ToolPart::Q9}, nullptr, begins);
       };
     },
     "ERROR!", "The backup of the Q9 flash could not be saved!", "ERROR!", ""},
    {"ToolWayStoppedInQ9",
     [](Script& s) {
       s.phases.throughTool = [&s](PhaseContext&, const std::function<void(ToolPart)>& begins) {
         return ToolAnswer({}, {ToolPart::Load, ToolPart::Q9}, &s.stop, begins);
       };
     },
     "Stopped", "Stopped while connecting to the flash tool", "stopped", "q9-flash"},
    {"ToolWayMcuWithAMessage",
     [](Script& s) {
       s.phases.throughTool = [](PhaseContext& ctx, const std::function<void(ToolPart)>& begins) {
         ToolDownload answer;
         answer.q9Done = answer.q9Accepted = true;
         answer.mcu = ToolDownload::Mcu::Failed;
         ctx.ui.ShowMessage("The flash tool stopped answering!");
         return ToolAnswer(answer, {ToolPart::Load, ToolPart::Q9, ToolPart::Mcu}, nullptr, begins);
       };
     },
     "ERROR!", "The flash tool stopped answering!", "ERROR!", ""},
    {"ToolWayStoppedInMcu",
     [](Script& s) {
       s.phases.throughTool = [&s](PhaseContext&, const std::function<void(ToolPart)>& begins) {
         ToolDownload answer;
         answer.q9Done = answer.q9Accepted = true;
         return ToolAnswer(answer, {ToolPart::Load, ToolPart::Q9, ToolPart::Mcu}, &s.stop, begins);
       };
     },
     "Stopped", "Stopped while waking the MCU's bootloader", "stopped", "mcu"},
    {"ToolWayWhole",
     [](Script& s) {
       s.phases.throughTool = [](PhaseContext&, const std::function<void(ToolPart)>& begins) {
         ToolDownload answer;
         answer.q9Done = answer.q9Accepted = true;
         answer.mcu = ToolDownload::Mcu::Written;
         return ToolAnswer(answer, {ToolPart::Load, ToolPart::Q9, ToolPart::Mcu}, nullptr, begins);
       };
     },
     "OK!", "The MCU written", "OK!", ""},
};

// One dry Download's set, port and script.
struct DryRun {
  explicit DryRun(const VerdictCase& c) : phases(target->clock, lines) {
    set.store->mcuImage.assign(set.store->mcuImage.size(), 0x11);
    test::StartAsProgram(set.store->mcuImage.data());
    set.store->McuLength = 4096;
    set.store->Q9Length = 2048;
    set.store->loadedKind = LoadedKind::Stb;
    c.arrange(script);
    if (phases.throughTool) checks.ramFlashTool = ramFlashTool;
  }
  const std::vector<uint8_t> flashTool = std::vector<uint8_t>(1024, 0xA5);
  const std::vector<uint8_t> ramFlashTool = std::vector<uint8_t>(512, 0x5A);
  LoadedSet set;
  std::unique_ptr<DryTarget> target = std::make_unique<DryTarget>();
  const std::string lines[3];
  test::ScriptedPhases phases;
  StopRequest stop;
  DownloadChecks checks;
  Script script{phases, stop, checks};
};

class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

// The ending in the same words on the window's strip, q9flash's summary line and the record.
TEST_P(VerdictTable, StripSummaryLineAndRecordNameTheEndingAlike) {
  const VerdictCase& c = GetParam();
  test::ScratchDir scratch("download-verdict");
  const std::string log = (scratch.Path() / "line.jsonl").string();

  DryRun cli(c);
  const SharedDownload shared{cli.set,   cli.flashTool, cli.checks, false,   true,    log,
                              &cli.stop, ProgressReport::Style::None, false, nullptr, &cli.phases};
  PortDownload port("COM3", "COM3", "", std::move(cli.target), "", shared);
  port.Run();

  const std::string summary = SummaryLine(port.Label(), port.Outcome());
  EXPECT_EQ(summary.rfind(std::string("summary: COM3 ") + c.result + " ", 0), 0u) << summary;
  const std::string reasonTail = std::string(": ") + c.reason;
  EXPECT_EQ(summary.substr(summary.size() - std::min(summary.size(), reasonTail.size())), reasonTail)
      << summary;

  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "the record is written";
  const auto record = nlohmann::json::parse(line);
  EXPECT_EQ(record["verdict"], c.recordVerdict) << line;
  EXPECT_EQ(record["reason"], c.reason) << line;
  if (*c.stoppedIn) {
    EXPECT_EQ(record["stopped-in"], c.stoppedIn) << line;
  }

  // The window's Download of the same set on the same script: its strip's reason.
  DryRun window(c);
  test::RecordingUi ui;
  LinkState link;
  DownloadSetting setting;
  setting.port.name = "COM3";
  setting.checks = window.checks;
  setting.stop = &window.stop;
  const JournaledDownload shown =
      RunJournaledDownload(*window.set.store, ui, window.target->opener, window.target->clock,
                           link, window.flashTool, setting, &window.phases);
  EXPECT_EQ(shown.ending.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(PhaseByEnding, VerdictTable, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace q9::cli
