// Peers that answer the sync but are no bootloader of the machine's MCU: one that
// acknowledges every byte, one that acknowledges only the sync byte, an echo. Neither the
// check nor a programming phase may take them for the machine, and nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "serial/load_into_ram.h"
#include "serial/machine_check.h"
#include "serial/mcu_identity.h"
#include "serial/program_mcu.h"
#include "tests/serial/scripted_port.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

// Answers every write with what `answer` makes of its bytes.
class Peer : public test::ScriptedPort {
 public:
  using Answer = std::function<std::vector<uint8_t>(const uint8_t*, size_t)>;
  Peer(test::ScriptedClock& clock, Answer answer) : ScriptedPort(clock), answer_(std::move(answer)) {}
  size_t Write(const uint8_t* buf, size_t n) override {
    for (uint8_t b : answer_(buf, n)) incoming.push_back(b);
    return ScriptedPort::Write(buf, n);
  }
  bool PurgeReceived() override {
    incoming.clear();
    return true;
  }

 private:
  Answer answer_;
};

bool Sent(const std::vector<uint8_t>& written, uint8_t command) {
  const uint8_t frame[] = {command, static_cast<uint8_t>(~command)};
  return std::search(written.begin(), written.end(), std::begin(frame), std::end(frame)) != written.end();
}

struct PeerCase {
  const char* name;
  Peer::Answer answer;
  const char* checkVerdict;  // the start of the check's verdict
};

const PeerCase kPeers[] = {
    {"AcknowledgesEveryByte", [](const uint8_t*, size_t n) { return std::vector<uint8_t>(n, kAck); },
     "ERROR! this is not the bootloader of a Q9 machine's MCU"},
    {"AcknowledgesOnlyTheSync",
     [](const uint8_t* b, size_t n) {
       return n == 1 && b[0] == kSyncByte ? std::vector<uint8_t>{kAck} : std::vector<uint8_t>{};
     },
     "ERROR! this is not the bootloader of a Q9 machine's MCU"},
    {"Echo", [](const uint8_t* b, size_t n) { return std::vector<uint8_t>(b, b + n); },
     "ERROR! no answer: what is sent comes straight back"},
};

class ForeignPeer : public ::testing::TestWithParam<PeerCase> {
 protected:
  test::ScriptedClock clock;
  Peer peer{clock, GetParam().answer};
  test::ForwardingOpener opener{peer};
  test::RecordingUi ui;
  LinkState link;
};

TEST_P(ForeignPeer, CheckSaysWhatItIsNot) {
  const MachineCheck check = CheckMachine("COM3", {opener, clock, nullptr, {}});
  EXPECT_FALSE(check.Ok());
  EXPECT_EQ(check.Verdict().rfind(GetParam().checkVerdict, 0), 0u) << check.Verdict();
  EXPECT_FALSE(check.NextStep().empty());
}

// Neither way to the MCU erases or writes: the phase ends with its message before any Erase
// or Write Memory goes out.
TEST_P(ForeignPeer, NoPhaseErasesOrWritesIt) {
  PhaseContext ctx{ui, opener, clock, link, "COM3"};
  ctx.mcuImageBytes = 20000;
  const std::vector<uint8_t> image(20000, 0x11);
  EXPECT_EQ(ProgramMcu(ctx, image, "Write STM32...", 2), 1);
  EXPECT_EQ(LoadIntoRam(ctx, image, 0x20000200, "Falsh tools...", 1), RamLoad::Failed);
  ASSERT_FALSE(ui.messages.empty());
  for (const uint8_t command : {uint8_t{0x43}, uint8_t{0x44}, uint8_t{0x31}}) {
    EXPECT_FALSE(Sent(peer.written, command)) << int{command};
  }
  if (std::string(GetParam().name) == "AcknowledgesEveryByte") {
    EXPECT_NE(ui.messages[0].find(kNotQ9Bootloader), std::string::npos) << ui.messages[0];
    EXPECT_NE(ui.messages[0].find("check that the port is the machine's"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, ForeignPeer, ::testing::ValuesIn(kPeers),
                         [](const auto& p) { return std::string(p.param.name); });

// The rule itself, at its edges: the real parts' answers pass, the peers' do not.
TEST(BootloaderIdentityRule, TakesTheF1PartsAndRefusesTheRest) {
  const std::vector<uint8_t> commands{0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92};
  auto id = [&](uint8_t version, std::optional<uint16_t> product, std::optional<uint32_t> kib,
                std::vector<uint8_t> list) { return BootloaderIdentity{true, version, std::move(list), product, kib, std::nullopt}; };
  struct Case {
    BootloaderIdentity identity;
    const char* why;  // empty: recognised
  };
  const Case cases[] = {
      {id(0x22, 0x414, 512, commands), ""},
      {id(0x10, 0x430, 1024, commands), ""},
      {id(0x31, 0x413, 1024, commands), ""},
      {id(0x22, 0x412, std::nullopt, commands), ""},  // read-protected: size unknown
      {id(0x79, 0x7979, 31097, std::vector<uint8_t>(121, kAck)), "bootloader version 0x79"},
      {id(0x00, std::nullopt, std::nullopt, {}), "bootloader version 0x00"},
      {id(0x22, 0x414, 512, {0x00, 0x02, 0x11, 0x21, 0x31}), "its command list has no erase"},
      {id(0x22, 0x414, 512, {0x00, 0x02, 0x11, 0x31, 0x43}), "its command list lacks 0x21"},
      {id(0x22, 0x449, 512, commands), "product ID 0x0449"},
      {id(0x22, std::nullopt, 512, commands), "no answer to Get ID"},
      {id(0x22, 0x414, 31097, commands), "a flash of 31097 KiB"},
      {BootloaderIdentity{}, "no answer to Get"},
  };
  for (const Case& c : cases) {
    const std::string why = UnrecognisedBootloader(c.identity);
    if (c.why[0] == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
  }
}

}  // namespace
}  // namespace q9
