#include "flashtool/command_loop.h"

#include "flashlink/flash_tool_protocol.h"
#include "flashtool/chip_sets.h"
#include "flashtool/clock.h"
#include "flashtool/delay.h"
#include "flashtool/receive_state.h"
#include "flashtool/transfer_plan.h"
#include "flashtool/usart.h"

namespace ft {
namespace {

namespace ftp = q9::ftp;

// Waits for RxBlockReady in 1-ms slices. Gives up when no byte has arrived for
// idleLimit slices: a host that stopped sending must not hold the chips for ever.
bool WaitForBlock(uint32_t idleLimit) {
  uint32_t seenIndex = RxIndex;
  uint32_t idle = 0;
  while (!RxBlockReady) {
    const uint32_t index = RxIndex;
    if (index != seenIndex) {
      seenIndex = index;
      idle = 0;
    } else if (++idle > idleLimit) {
      return false;
    }
    DelayMs(1);
  }
  asm volatile("" ::: "memory");  // the block's bytes are read only after the flag
  return true;
}

void SendReport(const uint32_t* sums) {
  SendByte(ftp::kVerifyReport);
  for (uint32_t i = 0; i < ftp::kChipPositions; ++i) {
    SendByte(static_cast<uint8_t>(sums[i]));
    SendByte(static_cast<uint8_t>(sums[i] >> 8));
  }
}

// One transfer; false when the host fell silent before its last block.
bool RunTransfer(uint32_t idleLimit) {
  ChipsBegin();
  ChipsDetect();
  SendByte(ftp::kDownloadReady);

  if (!WaitForBlock(idleLimit)) return false;
  const TransferPlan plan = PlanTransfer(RxBuffer);
  RxBlockReady = 0;
  // A range the 24-bit chips cannot hold is worked on no chip: every message is
  // still answered, and the zero sums tell the host.
  if (!plan.onChips) ChipMask = 0;

  ChipsUnprotect();
  if (plan.onChips) {
    for (uint32_t offset = 0; offset < plan.length; offset += ftp::kSectorSize) {
      ChipsEraseSector(plan.start + offset);
    }
  }
  SendByte(ftp::kEraseDone);

  uint32_t addr = plan.start;
  for (uint32_t block = 0; block < plan.blocks; ++block, addr += ftp::kBlockSize) {
    if (!WaitForBlock(idleLimit)) return false;
    ChipsProgram(addr, RxBuffer, ftp::kBlockSize);
    RxBlockReady = 0;  // before BlockDone: the host's next block is the one waited for next
    SendByte(ftp::kBlockDone);
  }

  uint32_t sums[ftp::kChipPositions];
  ChipsChecksum(plan.start, sums, plan.start + plan.length);
  SendReport(sums);
  return true;
}

}  // namespace

void CommandLoop() {
  // 10 s of 1-ms slices; DelayMs runs nine times slower on the internal oscillator.
  const uint32_t idleLimit = CoreClockHz() / 7200;
  for (;;) {
    DelayMs(5);
    if (!DownloadActive()) continue;
    if (RunTransfer(idleLimit)) {
      EndDownload();  // after the last report byte, before the chips are released
      ChipsEnd();
    } else {
      ChipsEnd();
      EndDownload();
    }
  }
}

}  // namespace ft
