// The floors the download benchmark sets beside its phases, against figures worked by hand.
#include <gtest/gtest.h>

#include "bench/download/line_floor.h"

namespace q9::bench {
namespace {

constexpr double kMs = 1e-3;

struct FloorCase {
  const char* name;
  PhaseFloor floor;
  double line, program, turnarounds;
};

class Floors : public ::testing::TestWithParam<FloorCase> {};

TEST_P(Floors, AddUpLineProgrammingAndTurnarounds) {
  const FloorCase& c = GetParam();
  EXPECT_NEAR(c.floor.lineSeconds, c.line, 1e-9);
  EXPECT_NEAR(c.floor.programSeconds, c.program, 1e-9);
  EXPECT_NEAR(c.floor.turnaroundSeconds, c.turnarounds, 1e-9);
  EXPECT_NEAR(c.floor.Total(), c.line + c.program + c.turnarounds, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, Floors,
    ::testing::Values(
        // 256 blocks of 256 bytes: 65536 + 256 * (9 frame bytes + 3 ACKs) bytes at 11 bits
        // and 256000 bit/s; 32768 half-words; three answers a block.
        FloorCase{"McuImage64KiB", BootloaderImageFloor(65536, kMs), 68608 * 11.0 / 256000,
                  32768 * 52.5e-6, 768 * kMs},
        // 301 bytes: a full block and one of 45 bytes sent as 48.
        FloorCase{"ShortLastBlockInWholeWords", BootloaderImageFloor(301, kMs),
                  (304 + 2 * 12) * 11.0 / 256000, 152 * 52.5e-6, 6 * kMs},
        FloorCase{"NoImage", BootloaderImageFloor(0, kMs), 0, 0, 0},
        // 64 KiB read back: 256 pieces of 256 bytes, each with 9 bytes sent and 3 ACKs.
        FloorCase{"ReadBack64KiB", ReadBackFloor(65536, kMs), 68608 * 11.0 / 256000, 0, 768 * kMs},
        // 301 bytes: a piece of 256 and one of 45, read as they are.
        FloorCase{"ReadBackShortLastPiece", ReadBackFloor(301, kMs), (301 + 2 * 12) * 11.0 / 256000,
                  0, 6 * kMs},
        // The USB adapter's default 16 ms latency timer.
        FloorCase{"SlowAdapter", BootloaderImageFloor(256, 16 * kMs), 268 * 11.0 / 256000,
                  128 * 52.5e-6, 48 * kMs},
        // 1 MiB in 1024 blocks, each followed by BlockDone, at 10 bits and 460800 bit/s.
        FloorCase{"Blocks1MiB", BlocksFloor(1 << 20, kMs), 1024 * 1025 * 10.0 / 460800, 0,
                  1024 * kMs},
        FloorCase{"Connection", ConnectionFloor(kMs), 4 * 10.0 / 460800, 0, 2 * kMs},
        FloorCase{"Erase", EraseFloor(kMs), 1025 * 10.0 / 460800, 0, kMs},
        FloorCase{"VerifyReport", VerifyReportFloor(kMs), 19 * 10.0 / 460800, 0, kMs},
        // The fast link at 2 M, with an adapter that sends 13 bits a character there.
        FloorCase{"FastConnection", FastConnectionFloor(FastLine{2'000'000, 13, kMs}),
                  (13 + 16) * 10.0 / 460800 + (29 + 16) * 10.0 / 460800 + 32 * 13.0 / 2e6 + 28 * 10.0 / 2e6,
                  0, 4 * kMs},
        FloorCase{"FastConnectionWithoutSwitch", FastConnectionFloor(FastLine{460800, 10, kMs}),
                  (13 + 29) * 10.0 / 460800, 0, 2 * kMs},
        FloorCase{"FastErase", FastEraseFloor(FastLine{2'000'000, 10, kMs}), 44 * 10.0 / 2e6, 0, 2 * kMs},
        // 512 blocks written, 512 skipped one by one.
        FloorCase{"FastBlocks", FastBlocksFloor(FastLine{2'000'000, 10, kMs}, 512, 512),
                  (512 * 1036 + 512 * 16) * 10.0 / 2e6, 0, kMs},
        FloorCase{"FastReport", FastReportFloor(FastLine{2'000'000, 10, kMs}), (16 + 24 + 96) * 10.0 / 2e6,
                  0, 2 * kMs}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace q9::bench
