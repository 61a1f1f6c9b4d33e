// The decisions ProgramMcu takes from the bootloader's answers: chip kind from the version
// byte and the product ID, and the erase form from the command list. A canned responder
// stands in for the bootloader and records what is sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "serial/program_mcu.h"
#include "tests/serial/scripted_port.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

// ProgramMcu runs whole against a bootloader that is only a queue of canned answers. A ChoiceCase
// gives the version byte, command list and product ID, which become the replies to Get and Get ID.
// The test then reads the chip kind from LinkState and looks for the expected erase frame among
// the bytes sent. A last test leaves Read Memory unanswered and checks that no readout unprotect
// follows.
constexpr uint8_t A = 0x79;

// Answers every command with ACK (Get and Get ID with the canned replies), every address
// frame and Write Memory frame with ACK; records all bytes.
class CannedBootloader : public SerialPort {
 public:
  std::vector<uint8_t> getReply;
  std::vector<uint8_t> idReply{A, 0x01, 0x04, 0x10, A};
  bool silentAfterReadMemory = false;
  std::vector<uint8_t> written;

  bool SetLineSettings(const LineSettings&) override { return true; }
  bool SetTimeouts(const Timeouts&) override { return true; }
  bool PurgeReceived() override { return true; }
  bool SetRtsLine(bool) override { return true; }
  bool SetDtrLine(bool) override { return true; }
  // Hands out what Write has queued and never waits: a short count means the queue ran dry, and 0
  // looks like a silent line.
  size_t Read(uint8_t* buf, size_t n) override {
    size_t got = 0;
    while (got < n && !replies_.empty()) {
      buf[got++] = replies_.front();
      replies_.erase(replies_.begin());
    }
    return got;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    // Frames are appended in the order sent with no gap, so Contains can match a command and the
    // frame after it even when they come in separate writes.
    written.insert(written.end(), buf, buf + n);
    // A Write Memory's count, data and checksum come in one write, answered by one ACK.
    if (n == 2 && static_cast<uint8_t>(buf[0] ^ buf[1]) == 0xFF) {
      // A command is recognised as a byte and its complement. The global erase's 0xFF 0x00 passes
      // that test too, but matches none of these codes and falls through to the plain ACK.
      if (buf[0] == 0x00) return Answer(getReply, n);
      if (buf[0] == 0x02) return Answer(idReply, n);
      if (buf[0] == 0x11 && silentAfterReadMemory) return n;
    }
    return Answer({A}, n);
  }
  void Close() override {}
  bool Lost() const override { return false; }

 private:
  size_t Answer(const std::vector<uint8_t>& reply, size_t sent) {
    replies_.insert(replies_.end(), reply.begin(), reply.end());
    return sent;
  }
  std::vector<uint8_t> replies_;
};

// The count is one less than the number of bytes between it and the closing ACK. That equals the
// number of commands, because the version takes one byte: kWithErase has 8 commands, so 0x08 is
// followed by 9 bytes.
std::vector<uint8_t> GetReply(uint8_t version, std::vector<uint8_t> commands) {
  std::vector<uint8_t> reply;
  reply.push_back(A);
  reply.push_back(static_cast<uint8_t>(commands.size()));
  reply.push_back(version);
  for (uint8_t c : commands) reply.push_back(c);
  reply.push_back(A);
  return reply;
}

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

struct ChoiceCase {
  const char* name;
  uint8_t version;
  std::vector<uint8_t> commands;
  std::vector<uint8_t> id;
  size_t length;
  uint8_t chipKind;
  std::vector<uint8_t> eraseFrame;  // what follows the erase command's ACK
};

class EraseChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(EraseChoice, FollowsTheAnswers) {
  const ChoiceCase& c = GetParam();
  CannedBootloader bootloader;
  bootloader.getReply = GetReply(c.version, c.commands);
  if (!c.id.empty()) bootloader.idReply = c.id;
  test::ForwardingOpener opener(bootloader);
  test::ScriptedClock clock;
  test::RecordingUi ui;
  LinkState link;
  PhaseContext ctx{ui, opener, clock, link, "COM3"};
  const std::vector<uint8_t> image(c.length, 0x00);
  ASSERT_EQ(ProgramMcu(ctx, image, "Write STM32...", 2), 0) << ui.messages.front();
  EXPECT_EQ(link.chipKind, c.chipKind);
  EXPECT_TRUE(Contains(bootloader.written, c.eraseFrame));
}

// Sends the page count minus one and then each page number, high byte first, then the XOR of all
// bytes after 0xBB. PageList(49) has 0x00 0x30, pages 0 to 48 and checksum 0x00. pages must be at
// least 1: 0 would wrap to 0xFF 0xFF and give the bytes of kMass.
std::vector<uint8_t> PageList(unsigned pages) {
  std::vector<uint8_t> frame{0x44, 0xBB, static_cast<uint8_t>((pages - 1) >> 8),
                             static_cast<uint8_t>(pages - 1)};
  uint8_t sum = frame[2] ^ frame[3];
  for (unsigned p = 0; p < pages; ++p) {
    frame.push_back(static_cast<uint8_t>(p >> 8));
    frame.push_back(static_cast<uint8_t>(p));
    sum = static_cast<uint8_t>(sum ^ (p >> 8) ^ (p & 0xFF));
  }
  frame.push_back(sum);
  return frame;
}

const std::vector<uint8_t> kWithErase{0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x92};
const std::vector<uint8_t> kWithExtended{0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x92};
const std::vector<uint8_t> kWithBoth{0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x44, 0x92};
const std::vector<uint8_t> kMass{0x44, 0xBB, 0xFF, 0xFF, 0x00};

// The page lists fit 16 KiB a page: 27632 bytes need pages 0 and 1, and 786433 is one byte past 48
// * 16384, so a 49th page is needed.
INSTANTIATE_TEST_SUITE_P(
    Answers, EraseChoice,
    ::testing::Values(
        ChoiceCase{"Version10IsGd32", 0x10, kWithExtended, {}, 100, 2, kMass},
        ChoiceCase{"Version1FIsGd32", 0x1F, kWithExtended, {}, 100, 2, kMass},
        ChoiceCase{"Version22IsGd32", 0x22, kWithErase, {}, 100, 2, {0x43, 0xBC, 0xFF, 0x00}},
        ChoiceCase{"Version20IsStm32", 0x20, kWithExtended, {}, 100, 1, PageList(1)},
        ChoiceCase{"Version21IsStm32", 0x21, kWithExtended, {}, 100, 1, PageList(1)},
        ChoiceCase{"Version30IsStm32", 0x30, kWithExtended, {}, 27632, 1,
                   {0x44, 0xBB, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}},
        ChoiceCase{"Gd32ProductIdOverridesVersion", 0x30, kWithExtended,
                   {A, 0x01, 0x04, 0x30, A}, 100, 2, kMass},
        ChoiceCase{"BothFormsListedTakesTheGlobalErase", 0x31, kWithBoth, {}, 100, 1,
                   {0x43, 0xBC, 0xFF, 0x00}},
        ChoiceCase{"FortyNinePages", 0x31, kWithExtended, {}, 786433, 1, PageList(49)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ProbeAnswers, SilenceAfterReadMemoryCountsAsUnprotected) {
  CannedBootloader bootloader;
  bootloader.getReply = GetReply(0x22, kWithErase);
  bootloader.silentAfterReadMemory = true;
  test::ForwardingOpener opener(bootloader);
  test::ScriptedClock clock;
  test::RecordingUi ui;
  LinkState link;
  PhaseContext ctx{ui, opener, clock, link, "COM3"};
  EXPECT_EQ(ProgramMcu(ctx, std::vector<uint8_t>(64, 0), "x", 2), 0);
  // kWithErase lists 0x92, so its absence here is ProgramMcu's decision and not a command the
  // bootloader lacks.
  EXPECT_FALSE(Contains(bootloader.written, {0x92, 0x6D}));
}

}  // namespace
}  // namespace q9
