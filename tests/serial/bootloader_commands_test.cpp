// The bootloader commands every phase shares: Write Memory with its padding and retries, and
// the chip's identification by Get and Get ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "serial/bootloader_link.h"
#include "serial/mcu_identity.h"
#include "tests/serial/scripted_port.h"

namespace q9 {
namespace {

// Purging drops what the bootloader sent, as a real port does, and is counted; the answers to
// the next try (tries[n]) come after the n-th purge.
class PurgingPort : public test::ScriptedPort {
 public:
  using ScriptedPort::ScriptedPort;
  bool PurgeReceived() override {
    ++purges;
    incoming.clear();
    if (purges < tries.size()) incoming.assign(tries[purges].begin(), tries[purges].end());
    return true;
  }
  size_t purges = 0;
  std::vector<std::vector<uint8_t>> tries;
};

class BootloaderCommands : public ::testing::Test {
 protected:
  BootloaderCommands() { port.SetTimeouts(kBootloaderTimeouts); }
  void Answer(std::initializer_list<uint8_t> bytes) { port.incoming.insert(port.incoming.end(), bytes); }
  size_t WritesSent() const {
    const uint8_t frame[] = {kCmdWriteMemory, static_cast<uint8_t>(~kCmdWriteMemory)};
    size_t n = 0;
    for (auto at = port.written.begin();
         (at = std::search(at, port.written.end(), std::begin(frame), std::end(frame))) != port.written.end(); ++at)
      ++n;
    return n;
  }
  test::ScriptedClock clock;
  PurgingPort port{clock};
  LinkState state;
  StopRequest stop;
  BootloaderLink link{port, clock, state, &stop};
};

struct WriteCase {
  const char* name;
  std::vector<uint8_t> data;
  std::vector<uint8_t> frame;  // what follows the command and the address frame
};

class WriteMemoryFrame : public BootloaderCommands, public ::testing::WithParamInterface<WriteCase> {};

// The count names the padded length; the checksum covers the count, the data and the padding.
TEST_P(WriteMemoryFrame, PadsToWholeWords) {
  Answer({kAck, kAck, kAck});
  ASSERT_TRUE(link.WriteMemory(0x08000100, GetParam().data));
  std::vector<uint8_t> expected{0x31, 0xCE, 0x08, 0x00, 0x01, 0x00, 0x09};
  expected.insert(expected.end(), GetParam().frame.begin(), GetParam().frame.end());
  EXPECT_EQ(port.written, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, WriteMemoryFrame,
    ::testing::Values(WriteCase{"OneByte", {0xAB}, {0x03, 0xAB, 0xFF, 0xFF, 0xFF, 0x57}},
                      WriteCase{"OneWord", {0x01, 0x02, 0x03, 0x04}, {0x03, 0x01, 0x02, 0x03, 0x04, 0x07}},
                      WriteCase{"WordAndAByte",
                                {0x01, 0x02, 0x03, 0x04, 0x05},
                                {0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0xFF, 0xFF, 0xF9}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BootloaderCommands, WriteMemoryTakesAWholeBlockAndRefusesOtherSizesUnsent) {
  const std::vector<uint8_t> full(kWriteMemoryMaxBytes, 0x5A);
  Answer({kAck, kAck, kAck});
  ASSERT_TRUE(link.WriteMemory(0x20000200, full));
  ASSERT_EQ(port.written.size(), 2u + 5u + 1u + 256u + 1u);
  EXPECT_EQ(port.written[7], 0xFF);      // count: 256 bytes
  EXPECT_EQ(port.written.back(), 0xFF);  // 0xFF ^ 256 x 0x5A

  port.written.clear();
  const std::vector<uint8_t> over(kWriteMemoryMaxBytes + 1, 0x5A);
  EXPECT_FALSE(link.WriteMemory(0x20000200, over));
  EXPECT_FALSE(link.WriteMemory(0x20000200, {}));
  EXPECT_TRUE(port.written.empty());
}

// A refused command, address or block is offered again after a purge, three tries in all;
// none once the Download is stopped.
TEST_F(BootloaderCommands, WriteMemoryRetriedOffersABlockThreeTimes) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> tries;  // the answers to each try
    bool written;
    size_t writes;
  };
  const Case cases[] = {
      {"FirstTry", {{kAck, kAck, kAck}}, true, 1},
      {"ThirdTry", {{kNack}, {kAck, kNack}, {kAck, kAck, kAck}}, true, 3},
      {"NeverTaken", {{kNack}, {kAck, kAck, kNack}, {}, {kAck, kAck, kAck}}, false, 3},
  };
  const std::vector<uint8_t> data{1, 2, 3, 4};
  for (const Case& c : cases) {
    port.written.clear();
    port.purges = 0;
    port.tries = c.tries;
    port.incoming.assign(c.tries[0].begin(), c.tries[0].end());
    EXPECT_EQ(link.WriteMemoryRetried(0x08000000, data), c.written) << c.name;
    EXPECT_EQ(WritesSent(), c.writes) << c.name;
    EXPECT_EQ(port.purges, c.writes - 1) << c.name;
  }
  port.written.clear();
  stop.Request();
  EXPECT_FALSE(link.WriteMemoryRetried(0x08000000, data));
  EXPECT_TRUE(port.written.empty());
}

// Get: ACK, N, the version, N command codes, ACK. Get ID: ACK, 1, the product ID, ACK.
std::vector<uint8_t> GetAnswer(uint8_t version) {
  return {kAck, 7, version, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, kAck};
}
std::vector<uint8_t> GetIdAnswer(uint16_t product) {
  return {kAck, 1, static_cast<uint8_t>(product >> 8), static_cast<uint8_t>(product), kAck};
}

TEST_F(BootloaderCommands, IdentifyChipTellsTheFamilyByVersionAndProduct) {
  struct Case {
    const char* name;
    uint8_t version;
    uint16_t product;
    uint8_t kind;
  };
  const Case cases[] = {
      {"Gd32Bootloader", 0x10, 0x0410, kChipGd32},
      {"Stm32F1", 0x21, 0x0414, kChipStm32},
      {"Stm32F1TwoTwoIsTakenForGd32", 0x22, 0x0410, kChipGd32},
      {"XlDensityProductIsGd32", 0x21, 0x0430, kChipGd32},
      {"Stm32F4", 0x31, 0x0413, kChipStm32},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> get = GetAnswer(c.version), getId = GetIdAnswer(c.product);
    port.incoming.assign(get.begin(), get.end());
    port.incoming.insert(port.incoming.end(), getId.begin(), getId.end());
    BootloaderIdentity identity;
    EXPECT_EQ(IdentifyChip(link, identity), c.kind) << c.name;
    EXPECT_TRUE(identity.answeredGet) << c.name;
    EXPECT_EQ(identity.version, c.version) << c.name;
    EXPECT_EQ(identity.productId, std::optional<uint16_t>(c.product)) << c.name;
  }
}

// Get refused or unanswered: no bootloader of an MCU, and Get ID is not asked.
TEST_F(BootloaderCommands, IdentifyChipAsksNothingMoreWhenGetIsNotAcknowledged) {
  for (const std::vector<uint8_t>& answer : {std::vector<uint8_t>{kNack}, std::vector<uint8_t>{}}) {
    port.written.clear();
    port.incoming.assign(answer.begin(), answer.end());
    BootloaderIdentity identity;
    EXPECT_EQ(IdentifyChip(link, identity), 0) << answer.size();
    EXPECT_EQ(port.written, (std::vector<uint8_t>{kCmdGet, 0xFF})) << answer.size();
    EXPECT_FALSE(identity.answeredGet);
  }
}

}  // namespace
}  // namespace q9
