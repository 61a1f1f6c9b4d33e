#include "flashtool/command_loop.h"

#include "wire/flash_tool_protocol.h"
#include "flashtool/chip_sets.h"
#include "flashtool/cycle_clock.h"
#include "flashtool/delay.h"
#include "flashtool/fast_link.h"
#include "flashtool/receive_state.h"
#include "flashtool/transfer_plan.h"
#include "flashtool/usart.h"

namespace ft {
namespace {

namespace ftp = q9::ftp;

// The wait for a block looks at the receive state every 10 us: a block that is in is
// answered at once, without a millisecond's delay.
constexpr uint32_t kBlockPollTurns = 10 * kTurnsPerUs;
constexpr uint32_t kSilenceMs = 10000;

// Gives up when no byte has arrived for 10 s by the cycle counter, whatever a delay turn
// costs where the tool runs: a host that stopped sending must not hold the chips for ever.
bool WaitForBlock() {
  uint32_t seenIndex = RxIndex;
  Deadline silence(kSilenceMs);
  while (!RxBlockReady) {
    const uint32_t index = RxIndex;
    if (index != seenIndex) {
      seenIndex = index;
      silence.Restart();
    } else if (silence.Passed()) {
      return false;
    }
    DelayTurns(kBlockPollTurns);
  }
  asm volatile("" ::: "memory");  // the block's bytes are read only after the flag
  return true;
}

// Takes the block just completed and frees the receive state for the next one: the flag is
// cleared before BlockDone, so the block the host sends in answer is the one waited for next.
const uint8_t* TakeBlock() {
  asm volatile("" ::: "memory");  // the block's bytes are read only after the flag
  const uint8_t* block = CompletedBlock();
  RxBlockReady = 0;
  SendByte(ftp::kBlockDone);
  return block;
}

// A position where no chip answered reports a value that cannot be the image's sum.
void SendReport(const uint32_t* sums, uint32_t imageSum) {
  const uint16_t absent = ftp::AbsentChipSum(static_cast<uint16_t>(imageSum));
  SendByte(ftp::kVerifyReport);
  for (uint32_t i = 0; i < ftp::kChipPositions; ++i) {
    const uint32_t value = (ChipMask & (1u << i)) ? sums[i] : absent;
    SendByte(static_cast<uint8_t>(value));
    SendByte(static_cast<uint8_t>(value >> 8));
  }
}

// One transfer; false when the host fell silent before its last block.
bool RunTransfer() {
  ChipsBegin();
  ChipsDetect();
  SendByte(ftp::kDownloadReady);

  if (!WaitForBlock()) return false;
  const TransferPlan plan = PlanTransfer(CompletedBlock());
  RxSum = 0;  // the data blocks' bytes from here on: the host sends none before EraseDone
  RxBlockReady = 0;
  // A range the 24-bit chips cannot hold is worked on no chip: every message is still
  // answered, and the zero sums tell the host.
  if (!plan.onChips) ChipMask = 0;
  const uint32_t outgrown = ChipsOutgrownBy(plan);

  ChipsUnprotect();
  ChipsEraseRange(plan);
  SendByte(ftp::kEraseDone);

  // Each block is programmed while the next one arrives in the other buffer, and read back
  // at once where nothing later in the transfer can change it.
  uint32_t sums[ftp::kChipPositions];
  for (uint32_t& sum : sums) sum = 0;
  const uint8_t* block = nullptr;
  uint32_t addr = plan.start;
  for (uint32_t k = 0; k < plan.blocks; ++k, addr += ftp::kBlockSize) {
    if (block == nullptr) {
      if (!WaitForBlock()) return false;
      block = TakeBlock();
    }
    ChipsProgram(addr, block, ftp::kBlockSize);
    // This block's buffer is free again: a next block already in is answered before the
    // read-back.
    block = (k + 1 < plan.blocks && RxBlockReady) ? TakeBlock() : nullptr;
    ChipsSum(~(outgrown | ChipsLate), addr, ftp::kBlockSize, sums);
  }

  // Chips whose read-back could not be trusted during the transfer are read now, whole.
  const uint32_t atEnd = (outgrown | ChipsLate) & ChipMask;
  if (atEnd != 0) {
    ChipsWaitReady(atEnd);
    for (uint32_t i = 0; i < kPositions; ++i)
      if (atEnd & (1u << i)) sums[i] = 0;
    ChipsSum(atEnd, plan.start, plan.blocks * ftp::kBlockSize, sums);
  }
  SendReport(sums, RxSum);
  return true;
}

}  // namespace

void CommandLoop() {
  for (;;) {
    DelayMs(5);
    if (RxQueryHeard) {
      RxQueryHeard = 0;
      RunFastLink();  // returns in command state, or with an original transfer open
    }
    if (!DownloadActive()) continue;
    if (RunTransfer()) {
      EndDownload();  // after the last report byte, before the chips are released
      ChipsEnd();
    } else {
      ChipsEnd();
      EndDownload();
    }
  }
}

}  // namespace ft
