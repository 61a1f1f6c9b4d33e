// The Download command's order of phases, flags and verdict, run dry with scripted phases.
#include "app/download_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "images/load_file.h"
#include "images/messages.h"
#include "tests/app/scripted_phases.h"
#include "tests/flashlink/fake_flash_tool.h"
#include "tests/support/program_image.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

using test::FakeClock;
using test::FakeOpener;
using test::RecordingUi;
using test::ScriptedPhases;

const std::string kFlashTool = "program:Falsh tools...:1";
const std::string kQ9 = "q9:1";
const std::string kMcu = "program:Write STM32...:2";

// Everything one Download needs, with the phases scripted.
struct DownloadRig {
  DownloadRig() {
    for (auto& line : ui.lines) line = "left from before";
  }

  // A program of `length` bytes; shorter than its vector table, the bytes 1, 2, 3 ...
  void LoadMcu(LoadedKind kind, uint32_t length = 100) {
    for (uint32_t i = 0; i < length; ++i) store.mcuImage[i] = static_cast<uint8_t>(i + 1);
    if (length >= test::kProgramStart) test::StartAsProgram(store.mcuImage.data());
    store.McuLength = length;
    store.loadedKind = kind;
    store.mcuLabel = "fw.bin";
  }
  void LoadQ9(uint32_t length = 2048) {
    store.q9Image[0] = 0x5A;
    store.Q9Length = length;
  }

  DownloadOutcome Download() {
    PhaseContext ctx{ui, opener, clock, link, "COM3", checks};
    return RunDownload(store, ctx, flashTool, phases);
  }
  // The flash tool in RAM offered, answering as `answer` after its Q9 part.
  void OfferToolWay(ToolDownload answer, bool refuse) {
    checks.ramFlashTool = ramFlashTool;
    phases.throughTool = [answer, refuse](PhaseContext& ctx, const std::function<void(ToolPart)>& begins) {
      begins(ToolPart::Load);
      begins(ToolPart::Q9);
      if (refuse) {
        ctx.findings->refusedBeforeWriting = true;
        ctx.ui.ShowMessage("backup not saved");
      }
      return answer;
    };
  }

  FakeClock clock;
  FakeOpener opener{nullptr};
  RecordingUi ui;
  LinkState link;
  ImageStore store;
  std::vector<uint8_t> flashTool = std::vector<uint8_t>(27632, 0xA5);
  std::vector<uint8_t> ramFlashTool = std::vector<uint8_t>(512, 0x5A);
  DownloadChecks checks;
  ScriptedPhases phases{clock, ui.lines};
};

class DownloadCommandTest : public ::testing::Test, public DownloadRig {};

struct OrderCase {
  const char* name;
  std::function<void(DownloadRig&)> arrange;
  std::vector<std::string> sequence;
  std::vector<std::string> messages;
  Verdict verdict;
};

// Each row: what is loaded and how the phases answer, then which phases ran, which messages
// appeared and what status line 3 ended with.
const OrderCase kOrderCases[] = {
    {"NothingLoaded", [](auto&) {}, {}, {kPleaseLoadFileMessage}, Verdict::None},
    {"McuImageAlone", [](auto& t) { t.LoadMcu(LoadedKind::RawMcu); }, {kMcu}, {}, Verdict::Ok},
    // A file that is no program for this MCU, here five bytes: refused before any port.
    {"McuImageThatIsNoProgramIsRefused",
     [](auto& t) { t.LoadMcu(LoadedKind::RawMcu, 5); t.LoadQ9(); }, {},
     {"fw.bin does not start with a program for this MCU (stack 0x04030201, reset 0x00000005)"},
     Verdict::None},
    {"HexAloneIsReadAgainFirst", [](auto& t) { t.LoadMcu(LoadedKind::Hex); }, {"reload", kMcu}, {}, Verdict::Ok},
    {"HexThenRomIsNotReadAgain",
     [](auto& t) { t.LoadMcu(LoadedKind::Hex); t.LoadQ9(); t.store.loadedKind = LoadedKind::Rom; },
     {kFlashTool, kQ9, kMcu}, {}, Verdict::Ok},
    {"RomThenHexIsReadAgain", [](auto& t) { t.LoadQ9(); t.LoadMcu(LoadedKind::Hex); },
     {"reload", kFlashTool, kQ9, kMcu}, {}, Verdict::Ok},
    {"StbWithBothImages", [](auto& t) { t.LoadMcu(LoadedKind::Stb); t.LoadQ9(); }, {kFlashTool, kQ9, kMcu}, {},
     Verdict::Ok},
    {"VerificationNotAcceptedStillWritesTheMcu",
     [](auto& t) { t.LoadMcu(LoadedKind::Stb); t.LoadQ9(); t.phases.q9Accepted = false; },
     {kFlashTool, kQ9, kMcu}, {}, Verdict::Error},
    {"FlashToolPhaseFailsStopsEverything",
     [](auto& t) { t.LoadMcu(LoadedKind::Stb); t.LoadQ9(); t.phases.programResults = {1}; },
     {kFlashTool}, {"phase stopped"}, Verdict::None},
    {"McuPhaseFailsAfterAGoodQ9Download",
     [](auto& t) { t.LoadMcu(LoadedKind::Stb); t.LoadQ9(); t.phases.programResults = {0, 1}; },
     {kFlashTool, kQ9, kMcu}, {"phase stopped"}, Verdict::None},
    {"McuPhaseFailsAlone", [](auto& t) { t.LoadMcu(LoadedKind::RawMcu); t.phases.programResults = {1}; },
     {kMcu}, {"phase stopped"}, Verdict::None},
    {"FailedHexReloadStopsBeforeAnyPort",
     [](auto& t) { t.LoadMcu(LoadedKind::Hex); t.LoadQ9(); t.phases.reloadResult = false; }, {"reload"}, {},
     Verdict::None},
    {"RomAloneIsRefused", [](auto& t) { t.LoadQ9(); t.store.loadedKind = LoadedKind::Rom; }, {},
     {kNoMcuImageMessage}, Verdict::None},
    {"HexReadAgainWithoutDataIsRefused",
     [](auto& t) {
       t.LoadMcu(LoadedKind::Hex);
       t.phases.onReload = [](ImageStore& s, Ui&) { s.McuLength = 0; };
     },
     {"reload"}, {kNoMcuImageMessage}, Verdict::None},
    {"NoFlashToolWithAQ9ImageIsRefused",
     [](auto& t) { t.LoadMcu(LoadedKind::Stb); t.LoadQ9(); t.flashTool.clear(); }, {},
     {kNoFlashToolMessage}, Verdict::None},
    {"McuImageWhoseLastLoadFailedIsRefused",
     [](auto& t) { t.LoadMcu(LoadedKind::RawMcu); t.store.mcuLoadFailed = true; }, {},
     {kMcuLoadFailedMessage}, Verdict::None},
    {"Q9ImageWhoseLastLoadFailedIsRefused",
     [](auto& t) { t.LoadMcu(LoadedKind::Rom); t.LoadQ9(); t.store.q9LoadFailed = true; }, {},
     {kQ9LoadFailedMessage}, Verdict::None},
    {"HexReadCleanlyAgainIsNoLongerFailed",
     [](auto& t) {
       t.LoadMcu(LoadedKind::Hex);
       t.store.mcuLoadFailed = true;
       t.phases.onReload = [](ImageStore& s, Ui&) { s.mcuLoadFailed = false; };
     },
     {"reload", kMcu}, {}, Verdict::Ok},
    // A phase that refuses before it writes (the backup not saved): nothing more is written,
    // on either way, and no verdict.
    {"RefusalInTheQ9PhaseWritesNoMcu",
     [](auto& t) {
       t.LoadMcu(LoadedKind::Stb);
       t.LoadQ9();
       t.phases.during = [](PhaseContext& ctx, const test::PhaseCall& call) {
         if (call.phase != "q9") return;
         ctx.findings->refusedBeforeWriting = true;
         ctx.ui.ShowMessage("backup not saved");
       };
     },
     {kFlashTool, kQ9}, {"backup not saved"}, Verdict::None},
    {"RefusalOnTheToolWayWritesNoMcuTheOtherWay",
     [](auto& t) {
       t.LoadMcu(LoadedKind::Stb);
       t.LoadQ9();
       ToolDownload answer;
       answer.taken = answer.q9Done = true;
       t.OfferToolWay(answer, true);
     },
     {"tool:0"}, {"backup not saved"}, Verdict::None},
    // A Q9 flash that was not confirmed is no refusal: the MCU is still written, the other way.
    {"UnconfirmedQ9OnTheToolWayStillWritesTheMcu",
     [](auto& t) {
       t.LoadMcu(LoadedKind::Stb);
       t.LoadQ9();
       ToolDownload answer;
       answer.taken = answer.q9Done = true;
       t.OfferToolWay(answer, false);
     },
     {"tool:0", kMcu}, {}, Verdict::Error},
    {"NoFlashToolIsNoMatterForAnMcuImageAlone",
     [](auto& t) { t.LoadMcu(LoadedKind::RawMcu); t.flashTool.clear(); }, {kMcu}, {}, Verdict::Ok},
};

class PhaseOrderTable : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PhaseOrderTable, PhasesMessagesAndVerdict) {
  const OrderCase& c = GetParam();
  DownloadRig t;
  c.arrange(t);
  const DownloadOutcome outcome = t.Download();
  EXPECT_EQ(t.phases.Sequence(), c.sequence);
  EXPECT_EQ(t.ui.messages, c.messages);
  EXPECT_EQ(outcome.verdict, c.verdict);
  const char* line3 = c.verdict == Verdict::Ok ? "OK!" : c.verdict == Verdict::Error ? "ERROR!" : "";
  EXPECT_EQ(t.ui.lines[2], line3);
  // The lines of the Download before are gone, whatever happened.
  for (const auto& line : t.ui.lines) EXPECT_NE(line, "left from before");
}

INSTANTIATE_TEST_SUITE_P(Download, PhaseOrderTable, ::testing::ValuesIn(kOrderCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(DownloadCommandTest, EachPhaseGetsItsImageAndTheFlashToolGetsItsPause) {
  LoadMcu(LoadedKind::Stb, 300);
  LoadQ9();
  const DownloadOutcome outcome = Download();
  ASSERT_EQ(phases.calls.size(), 3u);
  EXPECT_EQ(phases.calls[0].image, flashTool);
  EXPECT_EQ(phases.calls[2].image,
            std::vector<uint8_t>(store.mcuImage.begin(), store.mcuImage.begin() + 300));
  EXPECT_GE(phases.calls[1].atMs - phases.calls[0].atMs, kFlashToolStartPauseMs);
  EXPECT_EQ(phases.calls[2].line2, "Wait...");
  EXPECT_FALSE(outcome.mcuWriteFailed);
  EXPECT_FALSE(outcome.q9VerifyFailed);
}

// A machine that does not answer while the flash tool is written: one message, nothing
// more; the next Download starts from the beginning with fresh flags.
TEST_F(DownloadCommandTest, DeadMachineThenASecondDownloadStartsAfresh) {
  LoadMcu(LoadedKind::Stb);
  LoadQ9();
  phases.programResults = {1};
  const DownloadOutcome first = Download();
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(phases.Sequence(), std::vector<std::string>{kFlashTool});
  EXPECT_EQ(first.verdict, Verdict::None);
  EXPECT_TRUE(first.mcuWriteFailed);
  EXPECT_TRUE(first.q9VerifyFailed);

  phases.calls.clear();
  ui.lines[2] = "left from before";
  const DownloadOutcome second = Download();
  EXPECT_EQ(phases.Sequence(), (std::vector<std::string>{kFlashTool, kQ9, kMcu}));
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(second.verdict, Verdict::Ok);
  EXPECT_EQ(ui.lines[2], "OK!");
}

TEST_F(DownloadCommandTest, VerdictFollowsTheQ9FlashOnlyWhenThereIsOne) {
  LoadMcu(LoadedKind::Stb);
  LoadQ9();
  phases.q9Accepted = false;
  const DownloadOutcome outcome = Download();
  EXPECT_FALSE(outcome.mcuWriteFailed);
  EXPECT_TRUE(outcome.q9VerifyFailed);
  EXPECT_EQ(ui.lines[2], "ERROR!");
}

// Several machines are Downloaded from one store at the same time: the set is not read
// again, and nothing is written to the store.
TEST_F(DownloadCommandTest, LoadedSetIsNotReadAgainAndOnlyTheMcuImageIsReadBack) {
  LoadMcu(LoadedKind::Hex, 300);
  LoadQ9();
  PhaseContext ctx{ui, opener, clock, link, "COM3"};
  ctx.checks.verifyMcuImage = true;
  ctx.checks.expectedChips = 0x00F;
  const ImageStore& loaded = store;
  EXPECT_EQ(RunDownloadOfLoadedSet(loaded, ctx, flashTool, phases).verdict, Verdict::Ok);
  ASSERT_EQ(phases.Sequence(), (std::vector<std::string>{kFlashTool, kQ9, kMcu}));
  // The flash tool shows it is whole by answering; the machine's program is read back.
  EXPECT_FALSE(phases.calls[0].checks.verifyMcuImage);
  EXPECT_TRUE(phases.calls[2].checks.verifyMcuImage);
  EXPECT_EQ(phases.calls[1].checks.expectedChips, 0x00F);
}

TEST_F(DownloadCommandTest, LoadedSetThatIsRefusedOpensNoPort) {
  for (auto spoil : std::initializer_list<std::function<void(ImageStore&)>>{
           [](ImageStore& s) { s.mcuLoadFailed = true; },
           [](ImageStore& s) { s.McuLength = 0; },
           [](ImageStore& s) { s.loadedKind = LoadedKind::None; }}) {
    DownloadRig t;
    t.LoadMcu(LoadedKind::Stb);
    t.LoadQ9();
    spoil(t.store);
    const std::string refusal = DownloadRefusal(t.store, t.flashTool);
    ASSERT_FALSE(refusal.empty());
    PhaseContext ctx{t.ui, t.opener, t.clock, t.link, "COM3"};
    EXPECT_EQ(RunDownloadOfLoadedSet(t.store, ctx, t.flashTool, t.phases).verdict, Verdict::None);
    EXPECT_TRUE(t.phases.calls.empty());
    EXPECT_EQ(t.ui.messages, std::vector<std::string>{refusal});
  }
}

// Load File one file after another, as in the window, then Download: after a load that
// failed, an image holds an earlier file or part of one, and nothing is written until a
// load into it succeeds.
struct LoadSequenceCase {
  const char* name;
  std::vector<std::string> files;  // names in tests/app's scratch folder, loaded in order
  std::vector<std::string> sequence;
  const char* refusal;             // the message, or nullptr when the Download runs
};

class LoadSequence : public ::testing::TestWithParam<LoadSequenceCase> {
 protected:
  LoadSequence() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = std::filesystem::path(::testing::TempDir()) /
          ("load-sequence-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::create_directories(dir);
    const std::string vectors(std::begin(test::kProgramVectors), std::end(test::kProgramVectors));
    Write("good.bin", vectors + std::string(92, '\x11'));
    Write("good.rom", std::string(3000, '\x22'));
    // The vectors and 01 02 03 04, then the end-of-file record.
    Write("good.hex", ":0C00000000500020090000080102030469\n:00000001FF\n");
    Write("bad.hex", ":0400000001020304F2\n:0400040001020304FF\n");
    Write("huge.rom", std::string(kImageSize + 1, '\x33'));
    Write("bad.stb", "STX");
    std::string stb(64, '\xFF');
    stb.replace(0, 4, std::string("STB\0", 4));
    stb.replace(16, 16, "0000000C00000004");
    Write("good.stb", stb + vectors + "\x01\x02\x03\x04\x05\x06\x07\x08");
  }
  ~LoadSequence() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }

  std::filesystem::path dir;
};

TEST_P(LoadSequence, ADownloadRunsOnlyOnImagesThatLoaded) {
  const LoadSequenceCase& c = GetParam();
  DownloadRig t;
  for (const auto& file : c.files) LoadChosenFile(t.store, t.ui, (dir / file).string());
  t.ui.messages.clear();
  t.phases.realReload = true;
  const DownloadOutcome outcome = t.Download();
  EXPECT_EQ(t.phases.Sequence(), c.sequence);
  if (c.refusal) {
    EXPECT_EQ(t.ui.messages, std::vector<std::string>{c.refusal});
    EXPECT_EQ(outcome.verdict, Verdict::None);
  } else {
    EXPECT_EQ(t.ui.messages, std::vector<std::string>{});
    EXPECT_EQ(outcome.verdict, Verdict::Ok);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Download, LoadSequence,
    ::testing::Values(
        LoadSequenceCase{"HalfReadHexThenRom", {"bad.hex", "good.rom"}, {}, kMcuLoadFailedMessage},
        LoadSequenceCase{"GoodHexThenMissingBin", {"good.hex", "missing.bin"}, {}, kMcuLoadFailedMessage},
        LoadSequenceCase{"GoodBinThenRomTooLarge", {"good.bin", "huge.rom"}, {}, kQ9LoadFailedMessage},
        LoadSequenceCase{"BrokenStbThenGoodBin", {"bad.stb", "good.bin"}, {}, kQ9LoadFailedMessage},
        LoadSequenceCase{"MissingBinThenGoodBin", {"missing.bin", "good.bin"}, {kMcu}, nullptr},
        LoadSequenceCase{"BrokenStbThenGoodStb", {"bad.stb", "good.stb"}, {kFlashTool, kQ9, kMcu}, nullptr},
        LoadSequenceCase{"HugeRomThenGoodRomThenHex", {"huge.rom", "good.rom", "good.hex"},
                         {"reload", kFlashTool, kQ9, kMcu}, nullptr}),
    [](const auto& c) { return std::string(c.param.name); });

// The HEX reload against real files: what is on disk at Download time is what gets written.
class HexReloadTest : public DownloadCommandTest {
 public:
  HexReloadTest() {
    phases.realReload = true;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold slashes
    path = std::filesystem::path(::testing::TempDir()) / (std::to_string(getpid()) + name + ".hex");
  }
  ~HexReloadTest() override { std::filesystem::remove(path); }

  // One data record at `offset` in the 0x0800xxxx window, with correct checksums.
  static std::string HexFile(uint16_t offset, const std::vector<uint8_t>& data) {
    auto record = [](uint8_t type, uint16_t address, const std::vector<uint8_t>& bytes) {
      std::vector<uint8_t> raw = {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address & 0xFF), type};
      raw.insert(raw.end(), bytes.begin(), bytes.end());
      uint8_t sum = 0;
      for (uint8_t b : raw) sum = static_cast<uint8_t>(sum + b);
      raw.push_back(static_cast<uint8_t>(0x100 - sum));
      static const char* kHex = "0123456789ABCDEF";
      std::string line = ":";
      for (uint8_t b : raw) {
        line += kHex[b >> 4];
        line += kHex[b & 0xF];
      }
      return line + "\r\n";
    };
    return record(4, 0, {0x08, 0x00}) + record(0, offset, data) + ":00000001FF\r\n";
  }
  void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::filesystem::path path;
};

TEST_F(HexReloadTest, FileEditedOnDiskAfterLoadIsWhatGetsWritten) {
  std::vector<uint8_t> program(std::begin(test::kProgramVectors), std::end(test::kProgramVectors));
  program.insert(program.end(), {0x01, 0x02, 0x03, 0x04});
  Write(HexFile(0, program));
  ASSERT_TRUE(LoadChosenFile(store, ui, path.string()));
  program.resize(8);
  program.insert(program.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
  Write(HexFile(0, program));
  EXPECT_EQ(Download().verdict, Verdict::Ok);
  ASSERT_EQ(phases.Sequence(), (std::vector<std::string>{"reload", kMcu}));
  EXPECT_EQ(phases.calls[1].image, program);
}

// The command line's --force-image: an image with its vectors elsewhere is written.
TEST_F(DownloadCommandTest, AnMcuImageThatIsNoProgramIsWrittenOnlyWhenAskedFor) {
  LoadMcu(LoadedKind::RawMcu, 5);
  PhaseContext ctx{ui, opener, clock, link, "COM3"};
  ctx.checks.anyMcuImage = true;
  EXPECT_EQ(RunDownloadOfLoadedSet(store, ctx, flashTool, phases).verdict, Verdict::Ok);
  EXPECT_EQ(phases.Sequence(), std::vector<std::string>{kMcu});
}

struct BrokenReloadCase {
  const char* name;
  std::function<void(HexReloadTest&)> breakFile;
  const char* message;
};

class BrokenHexReload : public HexReloadTest, public ::testing::WithParamInterface<BrokenReloadCase> {};

// Nothing stale or half-read may reach the MCU: the reader's message, then the Download ends.
TEST_P(BrokenHexReload, StopsAfterTheReadersMessageBeforeAnyPhase) {
  Write(HexFile(0, {0x01, 0x02, 0x03, 0x04}));
  ASSERT_TRUE(LoadChosenFile(store, ui, path.string()));
  LoadQ9();
  GetParam().breakFile(*this);
  EXPECT_EQ(Download().verdict, Verdict::None);
  EXPECT_EQ(phases.Sequence(), std::vector<std::string>{"reload"});
  EXPECT_EQ(ui.messages, std::vector<std::string>{GetParam().message});
  EXPECT_EQ(ui.lines[2], "");
}

INSTANTIATE_TEST_SUITE_P(
    Reload, BrokenHexReload,
    ::testing::Values(
        BrokenReloadCase{"FileGone", [](HexReloadTest& h) { std::filesystem::remove(h.path); },
                         messages::kErrorOpeningFile},
        BrokenReloadCase{"ChecksumError",
                         [](HexReloadTest& h) {
                           std::string text = HexReloadTest::HexFile(0, {0x01, 0x02, 0x03, 0x05});
                           text.replace(text.find(":00000001FF") - 4, 2, "00");
                           h.Write(text);
                         },
                         messages::kChecksumError}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace q9

namespace q9 {
namespace {

// The machine's phases are the ones wired in: with a port that cannot be opened, the
// bootloader phase shows its one message and nothing else runs.
TEST(MachinePhasesTest, PortThatCannotBeOpenedEndsTheDownloadWithOneMessage) {
  FakeClock clock;
  FakeOpener opener{nullptr};
  RecordingUi ui;
  LinkState link;
  ImageStore store;
  test::StartAsProgram(store.mcuImage.data());
  store.McuLength = 64;
  store.Q9Length = 1024;
  store.loadedKind = LoadedKind::Stb;
  const std::vector<uint8_t> flashTool(1024, 0x00);
  PhaseContext ctx{ui, opener, clock, link, "COM9"};
  const DownloadOutcome outcome = RunDownload(store, ctx, flashTool);
  EXPECT_EQ(outcome.verdict, Verdict::None);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Can't open COM9"});
  EXPECT_EQ(ui.details, std::vector<std::string>{"no such port"});
  ASSERT_EQ(opener.opens.size(), 1u);
  EXPECT_EQ(opener.opens[0].second, PortPurpose::Bootloader);
  EXPECT_EQ(ui.lines[2], "");
}

}  // namespace
}  // namespace q9
