#pragma once
// The host's side of the flash tool's wire protocol, small and strict, for tests against
// the emulated board: probe, start, header, blocks and the verification report.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/flash_tool_protocol.h"
#include "tests/emu/wire_host.h"

namespace q9::sim::test {

struct TransferOutcome {
  bool ready = false;       // DownloadReady came
  bool eraseDone = false;   // EraseDone came
  size_t blocksDone = 0;    // BlockDone answers
  std::optional<std::array<uint16_t, ftp::kChipPositions>> sums;  // the report, when it came
};

inline uint16_t ByteSum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

inline std::vector<uint8_t> HeaderBlock(uint32_t start, uint32_t length) {
  std::vector<uint8_t> h(ftp::kBlockSize, 0xFF);
  for (int i = 0; i < 4; ++i) {
    h[ftp::kHeaderStartOffset + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
    h[ftp::kHeaderLengthOffset + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  }
  return h;
}

// The image padded with 0xFF to whole blocks, as the updater sends it.
inline std::vector<uint8_t> PadToBlocks(std::span<const uint8_t> image) {
  std::vector<uint8_t> padded(image.begin(), image.end());
  padded.resize((image.size() + ftp::kBlockSize - 1) / ftp::kBlockSize * ftp::kBlockSize, 0xFF);
  return padded;
}

class FlashToolHost {
 public:
  static constexpr SimTime kProbeWait = 600 * kNsPerMs;
  static constexpr SimTime kReadyWait = 6000 * kNsPerMs;
  static constexpr SimTime kStepWait = 60'000 * kNsPerMs;  // erase of a large range, a block

  explicit FlashToolHost(WireHost& wire, SimTime stepWait = kStepWait) : wire_(wire), stepWait_(stepWait) {}

  bool Probe() {
    wire_.Send({ftp::kProbe});
    return wire_.Receive(1, kProbeWait) == std::vector<uint8_t>{ftp::kProbeReply};
  }

  // A whole transfer of `image` (padded to blocks) at `start`; stops at the first answer
  // that does not come.
  TransferOutcome Transfer(std::span<const uint8_t> image, uint32_t start = 0) {
    TransferOutcome outcome;
    if (!Probe()) return outcome;
    wire_.Send({ftp::kStartDownload});
    if (!Expect(ftp::kDownloadReady, kReadyWait)) return outcome;
    outcome.ready = true;
    const std::vector<uint8_t> padded = PadToBlocks(image);
    wire_.Send(HeaderBlock(start, static_cast<uint32_t>(padded.size())));
    if (!Expect(ftp::kEraseDone, stepWait_)) return outcome;
    outcome.eraseDone = true;
    for (size_t offset = 0; offset < padded.size(); offset += ftp::kBlockSize) {
      wire_.Send(std::span(padded).subspan(offset, ftp::kBlockSize));
      if (!Expect(ftp::kBlockDone, stepWait_)) return outcome;
      ++outcome.blocksDone;
    }
    outcome.sums = ReadReport();
    return outcome;
  }

  std::optional<std::array<uint16_t, ftp::kChipPositions>> ReadReport() {
    const auto report = wire_.Receive(ftp::kVerifyReportSize, stepWait_);
    if (report.size() != ftp::kVerifyReportSize || report[0] != ftp::kVerifyReport) return std::nullopt;
    std::array<uint16_t, ftp::kChipPositions> sums{};
    for (unsigned i = 0; i < ftp::kChipPositions; ++i)
      sums[i] = static_cast<uint16_t>(report[1 + 2 * i] | report[2 + 2 * i] << 8);
    return sums;
  }

  bool Expect(uint8_t byte, SimTime timeout) { return wire_.Receive(1, timeout) == std::vector<uint8_t>{byte}; }

 private:
  WireHost& wire_;
  SimTime stepWait_;
};

}  // namespace q9::sim::test
