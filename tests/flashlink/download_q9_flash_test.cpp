// DownloadQ9Flash against a scripted flash tool on a virtual clock.
#include "flashlink/download_q9_flash.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "wire/fast_link_protocol.h"
#include "flashlink/wait_limits.h"
#include "tests/flashlink/fake_flash_tool.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

using test::FakeClock;
using test::FakeFlashTool;
using test::FakeOpener;
using test::FlashToolScript;
using test::RecordingUi;

constexpr const char* kNoConnection = "Please Check Machine Power On...flash \n\nSerial Port Select\n";
constexpr const char* kErase = "Erase FLASH,wait...";
constexpr const char* kWrite = "Write Q9 flash...";
constexpr const char* kVerify = "Write Q9 flash,Verify...";

// The original protocol, byte for byte; the fast link's query comes first only where a test
// asks for it.
class DownloadQ9FlashTest : public ::testing::Test {
 protected:
  DownloadQ9FlashTest() { checks.protocol = FlashToolProtocol::Original; }

  // Fills the first `length` bytes with a pattern whose sum has differing low and high bytes,
  // so that a report read in the wrong byte order cannot match.
  void LoadQ9(uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) store.q9Image[i] = static_cast<uint8_t>(i * 7 + 3);
    store.Q9Length = length;
    store.McuLength = 16;
  }

  bool Run(int statusLine = 1) {
    tool = std::make_unique<FakeFlashTool>(clock, script);
    opener = std::make_unique<FakeOpener>(failOpen ? nullptr : tool.get());
    PhaseContext ctx{ui, *opener, clock, link, "COM7", checks, &findings};
    return DownloadQ9Flash(ctx, store, statusLine);
  }

  std::vector<int> Progress() const {
    std::vector<int> out;
    for (const auto& e : ui.events)
      if (e.kind == RecordingUi::Event::Progress) out.push_back(e.number);
    return out;
  }
  bool AnyStatusEvent() const {
    for (const auto& e : ui.events)
      if (e.kind == RecordingUi::Event::Status) return true;
    return false;
  }

  FakeClock clock;
  FlashToolScript script;
  std::unique_ptr<FakeFlashTool> tool;
  std::unique_ptr<FakeOpener> opener;
  bool failOpen = false;
  RecordingUi ui;
  LinkState link;
  ImageStore store;
  DownloadChecks checks;
  DownloadFindings findings;
};

TEST_F(DownloadQ9FlashTest, OneByteImageGoesAsOneBlockWithTheProtocolsLineSettings) {
  LoadQ9(1);
  store.q9Image[0] = 0x42;
  ASSERT_TRUE(Run());

  ASSERT_EQ(opener->opens.size(), 1u);
  EXPECT_EQ(opener->opens[0].first, "COM7");
  EXPECT_EQ(opener->opens[0].second, PortPurpose::FlashTool);
  EXPECT_EQ(tool->lineSettings, (LineSettings{460800, 8, Parity::None, 1}));
  EXPECT_EQ(tool->timeouts, (Timeouts{50, 100, 500, 20, 500}));
  EXPECT_GE(tool->purges, 1);

  std::vector<uint8_t> header(1024, 0xFF);
  for (int i = 0; i < 8; ++i) header[i] = 0;
  header[6] = 0x04;
  EXPECT_EQ(tool->header, header);

  // Probe and start as single bytes, the header as 1024 single-byte writes, the block in one.
  std::vector<size_t> writes(2 + 1024, 1);
  writes.push_back(1024);
  EXPECT_EQ(tool->writeSizes, writes);
  ASSERT_EQ(tool->blocks.size(), 1u);
  EXPECT_EQ(tool->blocks[0][0], 0x42);
  EXPECT_EQ(tool->blocks[0][1], 0xFF);
  EXPECT_EQ(tool->blocks[0][1023], 0xFF);

  EXPECT_EQ(Progress(), (std::vector<int>{0, 100}));
  EXPECT_EQ(ui.StatusHistory(1),
            (std::vector<std::string>{kErase, kWrite, kVerify, std::string(kVerify) + ",#1,#2,#3,#4 OK!"}));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(tool->closes, 1);
}

struct LengthCase {
  const char* name;
  uint32_t q9Length;
  uint8_t headerLengthBytes[4];
  std::vector<int> progress;
};

class TransferLengths : public DownloadQ9FlashTest, public ::testing::WithParamInterface<LengthCase> {};

// The chips hold exactly what was sent, so the sum only matches when the host sums exactly
// the bytes it sends: the fill of a partial last block included, nothing past the transfer.
TEST_P(TransferLengths, HeaderBlocksGaugeAndSumAgree) {
  const LengthCase& c = GetParam();
  LoadQ9(c.q9Length);
  store.q9Image[(c.q9Length + 1023) / 1024 * 1024] = 0x00;  // past the transfer: never summed
  ASSERT_TRUE(Run());
  EXPECT_EQ(std::vector<uint8_t>(tool->header.begin() + 4, tool->header.begin() + 8),
            std::vector<uint8_t>(std::begin(c.headerLengthBytes), std::end(c.headerLengthBytes)));
  EXPECT_EQ(tool->blocks.size(), (c.q9Length + 1023) / 1024);
  EXPECT_EQ(tool->blocks.back().back(), c.q9Length % 1024 ? 0xFF : store.q9Image[c.q9Length - 1]);
  EXPECT_EQ(Progress(), c.progress);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TransferLengths,
    ::testing::Values(LengthCase{"OneWholeBlock", 1024, {0, 0, 0x04, 0}, {0, 100}},
                      LengthCase{"ThreeWholeBlocks", 3072, {0, 0, 0x0C, 0}, {0, 33, 66, 100}},
                      LengthCase{"PartialLastBlock", 1500, {0, 0, 0x08, 0}, {0, 50, 100}}),
    [](const auto& c) { return std::string(c.param.name); });

// A flash tool that does not answer the query is served by the original protocol from its
// probe on, after one short wait; the query's bytes change nothing for it.
TEST_F(DownloadQ9FlashTest, ToolWithoutTheFastLinkGetsTheOriginalProtocolAfterTheQuery) {
  checks.protocol = FlashToolProtocol::Fast;
  LoadQ9(1);
  ASSERT_TRUE(Run());
  std::vector<size_t> writes = {1, fast::kQuerySize, 1, 1};  // probe, query, probe, start
  writes.insert(writes.end(), 1024, 1);
  writes.push_back(1024);
  EXPECT_EQ(tool->writeSizes, writes);
  ASSERT_EQ(tool->blocks.size(), 1u);
  EXPECT_EQ(findings.flashToolProtocol, "original");
  EXPECT_EQ(findings.flashToolBaud, 460800u);
  EXPECT_TRUE(findings.chipSumsReported);
  EXPECT_EQ(ui.StatusHistory(1).back(), std::string(kVerify) + ",#1,#2,#3,#4 OK!");
  // The connection, one answer's wait, the erase, the block and the report.
  EXPECT_LT(clock.elapsed, 100u + 700u + 60u + 100u + 30u + 200u + 100u);
}

TEST_F(DownloadQ9FlashTest, FullBufferIsSentWholeAndReachesOneHundredOnTheLastBlockOnly) {
  LoadQ9(0x400000);
  script.fittedMask = 0x1FF;
  ASSERT_TRUE(Run());
  EXPECT_EQ(std::vector<uint8_t>(tool->header.begin() + 4, tool->header.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x00}));
  const auto p = Progress();
  ASSERT_EQ(p.size(), 4097u);
  EXPECT_EQ(p[4095], 99);
  EXPECT_EQ(p.back(), 100);
}

// The flash tool was started by the bootloader phase; the lines must leave it running, with
// the DTR polarity that phase found.
TEST_F(DownloadQ9FlashTest, LinesKeepTheMcuRunningInEitherDtrPolarity) {
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    link.dtrInverted = inverted;
    LoadQ9(1024);
    ASSERT_TRUE(Run());
    EXPECT_EQ(tool->rts, false);
    EXPECT_EQ(tool->dtr, !inverted);
    EXPECT_EQ(link.dtrInverted, inverted);
  }
}

struct ConnectCase {
  const char* name;
  std::function<void(FlashToolScript&, bool& failOpen)> arrange;
  const char* message;
  int closes;
};

class ConnectionFailures : public DownloadQ9FlashTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectionFailures, OneMessageNoStatusTextNothingSent) {
  const ConnectCase& c = GetParam();
  c.arrange(script, failOpen);
  LoadQ9(4096);
  EXPECT_FALSE(Run());
  EXPECT_EQ(ui.messages, std::vector<std::string>{c.message});
  EXPECT_FALSE(AnyStatusEvent());
  EXPECT_TRUE(Progress().empty());
  EXPECT_EQ(tool->closes, c.closes);
  EXPECT_TRUE(tool->header.empty());
  // Gave up within the 6000 ms of the connection step and one read of at most 600 ms.
  EXPECT_LE(clock.elapsed, 100u + 6000u + 600u);
}

INSTANTIATE_TEST_SUITE_P(
    Connect, ConnectionFailures,
    ::testing::Values(
        ConnectCase{"PortCannotBeOpened", [](FlashToolScript&, bool& f) { f = true; }, "Can't open COM7", 0},
        ConnectCase{"NoProbeReply", [](FlashToolScript& s, bool&) { s.answerProbe = false; }, kNoConnection, 1},
        ConnectCase{"WrongProbeReply", [](FlashToolScript& s, bool&) { s.probeReply = 0xE2; }, kNoConnection, 1},
        ConnectCase{"ProbeReplyNotTheFirstByte",
                    [](FlashToolScript& s, bool&) { s.noiseBeforeProbeReply = {0x00}; }, kNoConnection, 1},
        ConnectCase{"DownloadReadyNeverComes", [](FlashToolScript& s, bool&) { s.sendReady = false; },
                    kNoConnection, 1},
        ConnectCase{"DownloadReadyTooLate", [](FlashToolScript& s, bool&) { s.readyMs = 6200; },
                    kNoConnection, 1}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(DownloadQ9FlashTest, DownloadReadyJustWithinSixSecondsConnects) {
  script.readyMs = 5800;
  script.noise = {0x00, 0xE6, 0x55};
  LoadQ9(1024);
  EXPECT_TRUE(Run());
  EXPECT_TRUE(ui.messages.empty());
}

struct StallCase {
  const char* name;
  uint32_t q9Length;
  std::function<void(FlashToolScript&)> arrange;
  const char* lastStatus;
  std::function<uint32_t(const FlashToolWaitLimits&)> limit;
};

class FlashToolStopsAnswering : public DownloadQ9FlashTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(FlashToolStopsAnswering, LineEndsInErrorPortClosedOneMessageNotAccepted) {
  const StallCase& c = GetParam();
  c.arrange(script);
  LoadQ9(c.q9Length);
  EXPECT_FALSE(Run());
  EXPECT_EQ(ui.lines[0], c.lastStatus);
  EXPECT_EQ(ui.messages, std::vector<std::string>{kFlashToolSilentMessage});
  EXPECT_EQ(tool->closes, 1);
  // The wait is bounded: it did not give up before its limit, nor long after it.
  const uint32_t limit = c.limit(WaitLimitsFor((c.q9Length + 1023) / 1024 * 1024));
  EXPECT_GE(clock.elapsed, limit);
  EXPECT_LE(clock.elapsed, uint64_t{limit} + 100000u);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, FlashToolStopsAnswering,
    ::testing::Values(
        StallCase{"NoEraseDone", 64 * 1024, [](FlashToolScript& s) { s.answerErase = false; },
                  "Erase FLASH,wait...ERROR!", [](const FlashToolWaitLimits& l) { return l.eraseDoneMs; }},
        StallCase{"NoBlockDoneForTheFirstBlock", 4096, [](FlashToolScript& s) { s.stallAtBlock = 0; },
                  "Write Q9 flash...ERROR!", [](const FlashToolWaitLimits& l) { return l.blockDoneMs; }},
        StallCase{"NoBlockDoneForTheLastBlock", 4096, [](FlashToolScript& s) { s.stallAtBlock = 3; },
                  "Write Q9 flash...ERROR!", [](const FlashToolWaitLimits& l) { return l.blockDoneMs; }},
        StallCase{"NoVerifyReport", 64 * 1024, [](FlashToolScript& s) { s.sendReport = false; },
                  "Write Q9 flash,Verify...ERROR!", [](const FlashToolWaitLimits& l) { return l.verifyReportMs; }},
        StallCase{"VerifyReportBreaksOff", 4096, [](FlashToolScript& s) { s.reportSumBytes = 9; },
                  "Write Q9 flash,Verify...ERROR!", [](const FlashToolWaitLimits&) { return 0u; }}),
    [](const auto& c) { return std::string(c.param.name); });

// An unplugged adapter ends the wait at once when the port can tell; otherwise its reads fail
// at once without taking time, and the wait must still end at its bound (not spin through it).
TEST_F(DownloadQ9FlashTest, UnpluggedAdapterEndsTheWaitAtOnceOrAtItsBound) {
  script.unpluggedAfterHeader = true;
  for (const bool reported : {true, false}) {
    SCOPED_TRACE(reported ? "loss reported" : "loss not reported");
    script.lossReported = reported;
    LoadQ9(4096);
    const uint64_t start = clock.elapsed;
    EXPECT_FALSE(Run());
    EXPECT_EQ(ui.lines[0], "Erase FLASH,wait...ERROR!");
    EXPECT_EQ(ui.messages.back(), kFlashToolSilentMessage);
    const uint32_t limit = WaitLimitsFor(4096).eraseDoneMs;
    const uint64_t waited = clock.elapsed - start;
    if (reported) {
      EXPECT_LT(waited, 1000u);
    } else {
      EXPECT_GE(waited, limit);
      EXPECT_LE(waited, uint64_t{limit} + 100000u);
    }
  }
  EXPECT_EQ(ui.messages.size(), 2u);
}

TEST_F(DownloadQ9FlashTest, StalledBlockLeavesTheGaugeAtTheLastConfirmedBlock) {
  script.stallAtBlock = 2;
  LoadQ9(4096);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Progress(), (std::vector<int>{0, 25, 50}));
  EXPECT_EQ(tool->blocks.size(), 3u);  // nothing sent after the block that was not confirmed
}

// A flash tool whose chips take the longest the flash tool waits for (each operation's
// datasheet maximum and a quarter) is slow, not dead: none of the bounds may cut it off.
struct SlowCase {
  const char* name;
  uint32_t q9Length;
  std::function<void(FlashToolScript&)> arrange;
};

class WorstCaseFlashTool : public DownloadQ9FlashTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(WorstCaseFlashTool, NineChipBoardStillConfirmed) {
  script.fittedMask = 0x1FF;
  GetParam().arrange(script);
  LoadQ9(GetParam().q9Length);
  EXPECT_TRUE(Run());
  EXPECT_EQ(ui.lines[0], "Write Q9 flash,Verify...OK!");
  EXPECT_TRUE(ui.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Slow, WorstCaseFlashTool,
    ::testing::Values(
        // Two status writes of 18.75 ms, then one 64 KiB block erase of 2.5 s.
        SlowCase{"EraseOneBlock", 64 * 1024, [](FlashToolScript& s) { s.eraseMs = 38 + 2500; }},
        // 4 MiB: 64 block erases.
        SlowCase{"EraseFourMiB", 4 << 20, [](FlashToolScript& s) { s.eraseMs = 38 + 64 * 2500; }},
        // 15 sectors of 500 ms and no whole block.
        SlowCase{"EraseSectors", 60 * 1024, [](FlashToolScript& s) { s.eraseMs = 38 + 15 * 500; }},
        // The block before programmed (four pages of 3.75 ms) and read back, from an MCU on
        // its 8 MHz internal oscillator.
        SlowCase{"EveryBlock", 64 * 1024, [](FlashToolScript& s) { s.blockMs = 145 + 4 * 4; }},
        // The last block, then a chip read back whole after a last wait of 2.5 s for it.
        SlowCase{"ReadBack", 64 * 1024, [](FlashToolScript& s) { s.verifyMs = 160 + 2500 + 64 * 7; }}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(DownloadQ9FlashTest, StrayBytesBeforeEachAnswerAreSkipped) {
  script.noise = {0x00, 0xE6, 0xC8, 0x87, 0xE9, 0x88, 0x55};
  LoadQ9(3000);
  EXPECT_TRUE(Run());
  EXPECT_EQ(ui.lines[0], "Write Q9 flash,Verify...,#1,#2,#3,#4 OK!");
}

TEST_F(DownloadQ9FlashTest, WrongSumAtOnePositionIsNotConfirmed) {
  LoadQ9(2048);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 2048; ++i) sum += store.q9Image[i];
  script.sumOverrides = {{2, static_cast<uint16_t>(sum + 1)}};
  EXPECT_FALSE(Run());
  EXPECT_EQ(ui.lines[0], "Write Q9 flash,Verify...,#1,#2,#4 ERROR! #3 failed");
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(tool->closes, 1);
}

// Chips 3 and 4 of a four-chip board dead: the rules see a good two-chip board; a machine
// type of four chips does not. The record holds the sums as reported either way.
TEST_F(DownloadQ9FlashTest, ExpectedChipsDecideAndTheSumsGoOnRecord) {
  LoadQ9(2048);
  uint16_t sum = 0;
  for (uint32_t i = 0; i < 2048; ++i) sum = static_cast<uint16_t>(sum + store.q9Image[i]);
  script.sumOverrides = {{2, 0}, {3, 0}};
  EXPECT_TRUE(Run());
  EXPECT_EQ(ui.lines[0], "Write Q9 flash,Verify...,#1,#2 OK!");

  checks.expectedChips = 0x00F;
  findings = {};
  EXPECT_FALSE(Run());
  EXPECT_EQ(ui.lines[0], "Write Q9 flash,Verify...,#1,#2 ERROR! #3,#4 not found");
  EXPECT_TRUE(findings.chipSumsReported);
  EXPECT_EQ(findings.chipSums, (std::array<uint16_t, 9>{sum, sum, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(findings.imageSum, sum);
  EXPECT_EQ(findings.matchedChips, 0x003);
}

TEST_F(DownloadQ9FlashTest, StatusLineOutsideOneToThreeShowsNoTextButMovesTheGauge) {
  for (int line : {0, 4}) {
    SCOPED_TRACE(line);
    ui = RecordingUi{};
    LoadQ9(2048);
    EXPECT_TRUE(Run(line));
    EXPECT_FALSE(AnyStatusEvent());
    EXPECT_EQ(Progress(), (std::vector<int>{0, 50, 100}));
  }
}

}  // namespace
}  // namespace q9
