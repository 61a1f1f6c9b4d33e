#include "tests/flashlink/fake_flash_tool.h"

#include <algorithm>

#include "tests/support/forwarding_port.h"

namespace q9::test {

size_t FakeFlashTool::Read(uint8_t* buf, size_t n) {
  if (unplugged_) return 0;
  const Timeouts t = timeouts.value_or(Timeouts{});
  const uint64_t start = clock_.elapsed;
  const uint64_t totalDeadline = start + uint64_t{t.readTotalMultiplier} * n + t.readTotalConstant;
  size_t got = 0;
  while (got < n) {
    uint64_t deadline = totalDeadline;
    if (got > 0 && t.readInterval != 0) deadline = std::min(deadline, clock_.elapsed + t.readInterval);
    if (pending_.empty() || pending_.front().first > deadline) {
      clock_.AdvanceTo(deadline);
      break;
    }
    clock_.AdvanceTo(pending_.front().first);
    buf[got++] = pending_.front().second;
    pending_.pop_front();
  }
  return got;
}

size_t FakeFlashTool::Write(const uint8_t* buf, size_t n) {
  writeSizes.push_back(n);
  if (unplugged_) return 0;
  for (size_t i = 0; i < n; ++i) Take(buf[i]);
  return n;
}

void FakeFlashTool::Answer(uint64_t at, uint8_t b, bool withNoise) {
  if (withNoise)
    for (uint8_t noise : script_.noise)
      if (noise != b) pending_.emplace_back(at, noise);
  pending_.emplace_back(at, b);
}

uint32_t FakeFlashTool::HeaderLength() const {
  uint32_t length = 0;
  for (unsigned i = 0; i < 4; ++i) length = (length << 8) | header[ftp::kHeaderLengthOffset + i];
  return length;
}

void FakeFlashTool::SendReport(uint64_t at) {
  if (!script_.sendReport) return;
  uint32_t dataSum = 0;
  for (const auto& block : blocks)
    for (uint8_t b : block) dataSum += b;
  std::vector<uint16_t> sums(ftp::kChipPositions, ftp::AbsentChipSum(static_cast<uint16_t>(dataSum)));
  for (size_t p = 0; p < sums.size(); ++p)
    if (script_.fittedMask & (1u << p)) sums[p] = static_cast<uint16_t>(dataSum);
  for (const auto& [position, value] : script_.sumOverrides) sums[position] = value;
  Answer(at, ftp::kVerifyReport);
  std::vector<uint8_t> raw;
  for (uint16_t s : sums) {
    raw.push_back(static_cast<uint8_t>(s & 0xFF));
    raw.push_back(static_cast<uint8_t>(s >> 8));
  }
  raw.resize(std::min(raw.size(), script_.reportSumBytes));
  for (uint8_t b : raw) pending_.emplace_back(at, b);
}

void FakeFlashTool::Take(uint8_t b) {
  const uint64_t now = clock_.elapsed;
  switch (state_) {
    case State::Command:
    case State::Finished:
      if (b == ftp::kProbe && script_.answerProbe) {
        for (uint8_t noise : script_.noiseBeforeProbeReply) pending_.emplace_back(now, noise);
        pending_.emplace_back(now, script_.probeReply);
      } else if (b == ftp::kStartDownload && previous_ == ftp::kProbe) {
        state_ = State::Header;
        header.clear();
        blocks.clear();
        if (script_.sendReady) Answer(now + script_.readyMs, ftp::kDownloadReady);
      }
      break;
    case State::Header:
      header.push_back(b);
      if (header.size() == ftp::kBlockSize) {
        blocksExpected_ = (HeaderLength() + ftp::kBlockSize - 1) / ftp::kBlockSize;
        if (script_.unpluggedAfterHeader) {
          unplugged_ = true;
          pending_.clear();
          break;
        }
        if (!script_.answerErase) {
          state_ = State::Finished;  // stays silent from here on
          break;
        }
        Answer(now + script_.eraseMs, ftp::kEraseDone);
        state_ = State::Blocks;
        if (blocksExpected_ == 0) {
          SendReport(now + script_.eraseMs + script_.verifyMs);
          state_ = State::Finished;
        }
      }
      break;
    case State::Blocks:
      current_.push_back(b);
      if (current_.size() == ftp::kBlockSize) {
        blocks.push_back(current_);
        current_.clear();
        if (script_.stallAtBlock == blocks.size() - 1) {
          state_ = State::Finished;
          break;
        }
        Answer(now + script_.blockMs, ftp::kBlockDone);
        if (blocks.size() == blocksExpected_) {
          SendReport(now + script_.blockMs + script_.verifyMs);
          state_ = State::Finished;
        }
      }
      break;
  }
  previous_ = b;
}

std::unique_ptr<SerialPort> FakeOpener::Open(const std::string& name, PortPurpose purpose,
                                             OpenError* error) {
  opens.emplace_back(name, purpose);
  if (fail || target_ == nullptr) {
    if (error) *error = OpenError::NotFound;
    return nullptr;
  }
  if (error) *error = OpenError::None;
  return std::make_unique<ForwardingPort>(*target_);
}

}  // namespace q9::test
