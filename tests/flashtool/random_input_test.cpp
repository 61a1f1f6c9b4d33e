// The real flash tool image on the emulated board under random input, the same on every
// run: the tool is brought into one of its states, takes a stream of random bytes, and then
// hears nothing.
// The emulated CPU must never fault, and once the silence limit has passed the tool must be
// back in command state, answering a probe and serving a transfer.
//
// The streams never hold a command of the unserved receive modes (E7 or D7 right after E5,
// E3, D3 or C3 after E1, ED after EB): the protocol keeps the tool in those modes until a
// reset, which another test shows.
#include <gtest/gtest.h>

#include <memory>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/emu/fast_link_host.h"
#include "tests/emu/flash_tool_board.h"

namespace q9::sim {
namespace {

using test::FlashToolHost;
using test::WireHost;

constexpr SimTime kStartUp = 500 * kNsPerMs;
// The tool's silence limit, 10 s by the core's cycle counter, with room for a chip
// detection before it.
constexpr SimTime kSilence = 11'300 * kNsPerMs;
// Each number starts the generator of one stream; fixed, so a failure can be run again.
constexpr uint32_t kStreams[] = {1, 2, 3, 4};

enum class State { Command, AfterProbe, InHeader, InBlock, BetweenBlocks, InFastLink, InFastTransfer };

struct StateCase {
  const char* name;
  State state;
};

bool EntersUnservedMode(uint8_t previous, uint8_t b) {
  switch (previous) {
    case ftp::kProbe: return b == ftp::kMode64 || b == ftp::kMode1024;
    case ftp::kProbe2: return b == ftp::kModeDrop || b == ftp::kMode8A || b == ftp::kMode8B;
    case ftp::kProbe3: return b == ftp::kMode4;
    default: return false;
  }
}

// 1 to 3000 random bytes, the first following `previous` on the line. A quarter of them are
// the protocol's own bytes, so that probes and transfer starts turn up in every stream.
std::vector<uint8_t> RandomStream(uint32_t stream, uint8_t previous) {
  static constexpr uint8_t kProtocol[] = {ftp::kProbe,      ftp::kStartDownload, ftp::kProbe2,
                                          ftp::kProbe3,     ftp::kProbeReply,    ftp::kDownloadReady,
                                          ftp::kEraseDone,  ftp::kBlockDone,     ftp::kVerifyReport};
  std::mt19937 random(stream);
  std::vector<uint8_t> bytes(1 + random() % 3000);
  for (auto& b : bytes) {
    const auto r = static_cast<uint32_t>(random());
    b = r % 4 == 0 ? kProtocol[(r >> 8) % std::size(kProtocol)] : static_cast<uint8_t>(r >> 16);
    if (EntersUnservedMode(previous, b)) b = 0x00;
    previous = b;
  }
  return bytes;
}

class FlashToolUnderRandomInput : public ::testing::TestWithParam<StateCase> {
 protected:
  void Build() {
    rig_ = std::make_unique<test::FlashToolBoard>(
        BoardConfig::With(BoardLayout::NineChip, {1, 5}), kStartUp);
    ASSERT_TRUE(rig_->mcu) << "no flash tool image";
  }

  // Brings the tool into `state`; returns the last byte it was sent (0 after reset).
  uint8_t Enter(State state) {
    if (state == State::Command) return 0;
    if (state == State::InFastLink || state == State::InFastTransfer) return EnterFastLink(state);
    EXPECT_TRUE(rig_->host->Probe());
    if (state == State::AfterProbe) return ftp::kProbe;
    rig_->wire->Send({ftp::kStartDownload});
    EXPECT_TRUE(rig_->host->Expect(ftp::kDownloadReady, FlashToolHost::kReadyWait));
    const std::vector<uint8_t> header = test::HeaderBlock(0, 4 * ftp::kBlockSize);
    if (state == State::InHeader) {  // the start address is in, the length comes at random
      rig_->wire->Send(std::span(header).first(4));
      return header[3];
    }
    rig_->wire->Send(header);
    EXPECT_TRUE(rig_->host->Expect(ftp::kEraseDone, FlashToolHost::kStepWait));
    const std::vector<uint8_t> block(ftp::kBlockSize, 0x3C);
    if (state == State::InBlock) {
      rig_->wire->Send(std::span(block).first(300));
      return block[0];
    }
    rig_->wire->Send(block);
    EXPECT_TRUE(rig_->host->Expect(ftp::kBlockDone, FlashToolHost::kStepWait));
    return block[0];
  }

  // The fast link's session at 2 M, and in it a transfer with one block in.
  uint8_t EnterFastLink(State state) {
    test::FastLinkHost fast(*rig_->wire);
    EXPECT_TRUE(fast.Query());
    EXPECT_TRUE(fast.SwitchTo(2'000'000));
    if (state == State::InFastLink) {
      fast.Send(q9::fast::EncodeFrame(q9::fast::kQuery, 7));  // commits the rate
      EXPECT_TRUE(fast.Expect(q9::fast::kAnswer, test::FastLinkHost::kAnswerWait));
      return q9::fast::kSof;
    }
    EXPECT_TRUE(fast.Begin(0, 4 * ftp::kBlockSize));
    const std::vector<uint8_t> image(4 * ftp::kBlockSize, 0x3C);
    fast.Send(fast.DataFrame(image, 0));
    EXPECT_TRUE(fast.Expect(q9::fast::kAck, test::FastLinkHost::kAnswerWait));
    return q9::fast::kSof;
  }

  std::string Fault() const { return rig_->FaultText(); }

  std::unique_ptr<test::FlashToolBoard> rig_;
};

TEST_P(FlashToolUnderRandomInput, NeverFaultsAndIsBackInCommandStateAfterTheSilence) {
  for (uint32_t stream : kStreams) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    Build();
    const uint8_t previous = Enter(GetParam().state);
    rig_->wire->Send(RandomStream(stream, previous));
    rig_->wire->SetLine(test::Line(460800));  // the tool is back at its base rate after the silence
    rig_->wire->Idle(kSilence);
    ASSERT_FALSE(rig_->mcu->Fault()) << Fault();
    EXPECT_FALSE(rig_->board().Claimed()) << "chips released";
    ASSERT_TRUE(rig_->host->Probe()) << "back in command state";
    const std::vector<uint8_t> data(ftp::kBlockSize, 0x5A);
    const auto outcome = rig_->host->Transfer(data);
    ASSERT_TRUE(outcome.sums) << Fault();
    EXPECT_EQ((*outcome.sums)[0], test::ByteSum(data));
    EXPECT_EQ((*outcome.sums)[4], test::ByteSum(data));
    EXPECT_FALSE(rig_->mcu->Fault()) << Fault();
    EXPECT_EQ(rig_->board().SetupViolations(), 0u);
    EXPECT_EQ(rig_->board().UnmodelledCommands(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(States, FlashToolUnderRandomInput,
                         ::testing::Values(StateCase{"CommandState", State::Command},
                                           StateCase{"AfterProbe", State::AfterProbe},
                                           StateCase{"InsideTheHeader", State::InHeader},
                                           StateCase{"InsideABlock", State::InBlock},
                                           StateCase{"BetweenBlocks", State::BetweenBlocks},
                                           StateCase{"InTheFastLink", State::InFastLink},
                                           StateCase{"InAFastTransfer", State::InFastTransfer}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace q9::sim
