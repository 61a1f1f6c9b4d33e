// The frames BootloaderLink puts on the line, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "serial/bootloader_link.h"
#include "tests/serial/scripted_port.h"

namespace q9 {
namespace {

struct FrameCase {
  const char* name;
  std::function<void(BootloaderLink&)> send;
  std::vector<uint8_t> expected;
};

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, SendsTheFrame) {
  test::ScriptedClock clock;
  test::ScriptedPort port(clock);
  LinkState state;
  BootloaderLink link(port, clock, state);
  GetParam().send(link);
  EXPECT_EQ(port.written, GetParam().expected);
}

std::vector<uint8_t> BlockOf(std::vector<uint8_t> bytes) { return bytes; }

INSTANTIATE_TEST_SUITE_P(
    WorkedFrames, FrameTest,
    ::testing::Values(
        FrameCase{"Get", [](BootloaderLink& l) { l.SendCommand(0x00); }, {0x00, 0xFF}},
        FrameCase{"WriteMemory", [](BootloaderLink& l) { l.SendCommand(0x31); }, {0x31, 0xCE}},
        FrameCase{"Unprotect", [](BootloaderLink& l) { l.SendCommand(0x92); }, {0x92, 0x6D}},
        FrameCase{"GlobalErase", [](BootloaderLink& l) { l.SendCommand(0xFF); }, {0xFF, 0x00}},
        FrameCase{"FlashStart", [](BootloaderLink& l) { l.SendAddress(0x08000000); },
                  {0x08, 0x00, 0x00, 0x00, 0x08}},
        FrameCase{"SecondBlock", [](BootloaderLink& l) { l.SendAddress(0x08000040); },
                  {0x08, 0x00, 0x00, 0x40, 0x48}},
        FrameCase{"ProbeAddress", [](BootloaderLink& l) { l.SendAddress(0x1FFFF7CC); },
                  {0x1F, 0xFF, 0xF7, 0xCC, 0xDB}},
        FrameCase{"UniqueIdAddress", [](BootloaderLink& l) { l.SendAddress(0x1FFFF7E8); },
                  {0x1F, 0xFF, 0xF7, 0xE8, 0xFF}},
        FrameCase{"CountTwo", [](BootloaderLink& l) { l.SendCount(2); }, {0x01, 0xFE}},
        FrameCase{"CountTwelve", [](BootloaderLink& l) { l.SendCount(12); }, {0x0B, 0xF4}},
        FrameCase{"CountOne", [](BootloaderLink& l) { l.SendCount(1); }, {0x00, 0xFF}},
        FrameCase{"CountMax", [](BootloaderLink& l) { l.SendCount(256); }, {0xFF, 0x00}},
        FrameCase{"MassEraseBlock",
                  [](BootloaderLink& l) {
                    std::vector<uint8_t> b{0xFF, 0xFF, 0x55};  // last byte is overwritten
                    l.SendBlock(b);
                  },
                  {0xFF, 0xFF, 0x00}},
        FrameCase{"TwoPageList",
                  [](BootloaderLink& l) {
                    auto b = BlockOf({0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00});
                    l.SendBlock(b);
                  },
                  {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}},
        FrameCase{"SingleByteBlockIsItsOwnChecksum",
                  [](BootloaderLink& l) {
                    std::vector<uint8_t> b{0x42};
                    l.SendBlock(b);
                  },
                  {0x00}},
        FrameCase{"EmptyBlockSendsNothing",
                  [](BootloaderLink& l) {
                    std::vector<uint8_t> b;
                    l.SendBlock(b);
                  },
                  {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace q9
