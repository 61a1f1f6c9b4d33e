#include "flashtool/fast_link.h"

#include "wire/fast_link_protocol.h"
#include "wire/flash_tool_protocol.h"
#include "flashtool/chip_sets.h"
#include "flashtool/clock.h"
#include "flashtool/crc_unit.h"
#include "flashtool/cycle_clock.h"
#include "flashtool/fast_chips.h"
#include "flashtool/link_frames.h"
#include "flashtool/mcu_flash.h"
#include "flashtool/receive_state.h"
#include "flashtool/transfer_plan.h"
#include "flashtool/usart.h"

// The vector table's address, from the linker script: in RAM, the tool may write the flash.
extern "C" uint32_t _svectors[];

namespace ft {
namespace {

namespace fast = q9::fast;
namespace ftp = q9::ftp;

constexpr uint32_t kBlock = fast::kBlockSize;
// A run of skipped blocks is checked in one go when the queue is full: at most this many.
constexpr uint32_t kLongestRun = 64;
constexpr uint32_t kRuns = 16;

alignas(4) uint8_t report[fast::kReportSize];
bool haveReport;
uint16_t reportSequence;

// Skipped blocks waiting for their blank check, oldest first.
struct Run {
  uint32_t addr;
  uint32_t blocks;
};
Run runs[kRuns];
uint32_t firstRun;
uint32_t runCount;

Run& RunAt(uint32_t i) { return runs[(firstRun + i) % kRuns]; }

// One block of the oldest run; false when none is left.
bool BlankCheckSome() {
  if (runCount == 0) return false;
  Run& run = RunAt(0);
  FastBlankCheck(run.addr, kBlock);
  run.addr += kBlock;
  if (--run.blocks == 0) {
    firstRun = (firstRun + 1) % kRuns;
    --runCount;
  }
  return runCount != 0;
}

void QueueBlankCheck(uint32_t addr, uint32_t blocks) {
  while (blocks != 0) {
    if (runCount != 0) {
      Run& last = RunAt(runCount - 1);
      if (last.addr + last.blocks * kBlock == addr && last.blocks < kLongestRun) {
        const uint32_t more = blocks < kLongestRun - last.blocks ? blocks : kLongestRun - last.blocks;
        last.blocks += more;
        addr += more * kBlock;
        blocks -= more;
        continue;
      }
    }
    if (runCount == kRuns) {
      const uint32_t oldest = firstRun;
      while (firstRun == oldest) BlankCheckSome();
    }
    RunAt(runCount++) = Run{addr, 0};
  }
}

// The report's numbers sit at offsets that are multiples of 4, little-endian as the MCU stores.
void Put32(uint32_t offset, uint32_t value) { reinterpret_cast<uint32_t*>(report)[offset / 4] = value; }

uint8_t StateOf(uint32_t i, const TransferPlan& plan, uint32_t tooSmall) {
  const uint32_t bit = 1u << i;
  const bool silent = ChipMaker[i] == 0xFF && ChipType[i] == 0xFF && ChipCapacity[i] == 0xFF;
  const bool zeros = ChipMaker[i] == 0 && ChipType[i] == 0 && ChipCapacity[i] == 0;
  if (i >= kPositions || silent || zeros) return fast::kNoChip;
  if (ChipMaker[i] != 0xEF) return fast::kForeign;
  if (!plan.onChips) return fast::kNotWritten;
  if (tooSmall & bit) return fast::kTooSmall;
  if ((ChipsLate | FastTimedOut) & bit) return fast::kTimedOut;
  if (FastDiffers & bit) return fast::kDiffers;
  return fast::kVerified;
}

void BuildReport(const TransferPlan& plan, uint32_t tooSmall) {
  for (uint32_t i = 0; i < fast::kPositions; ++i) {
    uint8_t* entry = report + i * fast::kReportEntrySize;
    entry[fast::kEntryStateOffset] = StateOf(i, plan, tooSmall);
    entry[fast::kEntryJedecOffset] = ChipMaker[i];
    entry[fast::kEntryJedecOffset + 1] = ChipType[i];
    entry[fast::kEntryJedecOffset + 2] = ChipCapacity[i];
    Put32(i * fast::kReportEntrySize + fast::kEntryFirstBadOffset,
          entry[fast::kEntryStateOffset] == fast::kDiffers ? FastFirstDifference[i] : fast::kNoAddress);
  }
  Put32(fast::kTotalDamagedOffset, DamagedFrames());
}

bool RunsFromRam() { return reinterpret_cast<uintptr_t>(_svectors) >= 0x20000000u; }

void SendAnswer(uint16_t sequence) {
  const uint32_t caps = fast::kCapBaudSwitch | fast::kCapSkip | fast::kCapExactVerify | fast::kCapRead |
                        (RunsFromRam() ? fast::kCapMcuFlash : 0);
  const uint32_t words[4] = {fast::kVersion, caps, Apb2ClockHz(), kRingSize};
  SendFrame(fast::kAnswer, sequence, words, sizeof words);
}

// The host's next frame at the new rate, or nothing when only damaged frames or none came
// within the bound.
bool NextWithin(uint32_t ms, Frame& frame) {
  const Deadline bound(ms);
  while (!bound.Passed())
    if (NextFrame(frame, Wait{ms}) == Arrival::Frame) return true;
  return false;
}

// kSwitch: answered at the old rate, then a kConfirm expected at the new one, echoed, and the
// next frame taken as the host's commitment. Without those the line goes back to the base
// rate. True with `next` holding that frame when the new rate holds.
bool SwitchRate(const Frame& request, Frame& next) {
  const uint32_t wanted = request.length >= 4 ? request.Word(0) : 0;
  const uint32_t rate = wanted >= fast::kBaseBaud ? RateFor(wanted, fast::kRateTolerancePermille) : 0;
  if (rate == 0) {
    SendWord(fast::kRefused, request.sequence, fast::kSwitch);
    return false;
  }
  SendWord(fast::kSwitchOk, request.sequence, rate);
  WaitSent();
  SetRate(wanted);
  Frame confirm;
  if (NextWithin(fast::kConfirmWaitMs, confirm) && confirm.kind == fast::kConfirm) {
    SendFrame(fast::kEcho, confirm.sequence, confirm.payload, confirm.length);
    if (NextWithin(fast::kCommitWaitMs, next)) return true;
  }
  SetRate(fast::kBaseBaud);
  return false;
}

void SendNak(uint32_t next, bool& sent) {
  if (sent) return;  // once per gap: the host's own bound covers a lost one
  SendWord(fast::kNak, 0, next);
  sent = true;
}

// One transfer, from kBegin to the report. False when the host fell silent before its end.
bool RunTransfer(const Frame& begin) {
  const uint16_t beginSequence = begin.sequence;
  const TransferPlan plan = begin.length >= 8 ? PlanRange(begin.Word(0), begin.Word(1)) : PlanRange(0, 0);
  SendFrame(fast::kBeginOk, beginSequence, nullptr, 0);
  haveReport = false;
  for (uint8_t& b : report) b = 0;
  runCount = firstRun = 0;

  uint32_t started = Cycles();
  ChipsBegin();
  ChipsDetect();
  // A range the 24-bit chips cannot hold is worked on no chip; a chip smaller than the range
  // is left alone: a later block would land on an earlier one.
  if (!plan.onChips) ChipMask = 0;
  const uint32_t tooSmall = ChipsOutgrownBy(plan);
  ChipMask &= ~tooSmall;
  ChipsUnprotect();
  ChipsEraseRange(plan);
  SendFrame(fast::kErased, beginSequence, nullptr, 0);
  Put32(fast::kEraseCyclesOffset, Cycles() - started);

  started = Cycles();
  FastChipsBegin(ChipMask & ~ChipsLate);
  uint32_t next = 0, written = 0, skipped = 0;
  bool nakSent = false;
  for (;;) {
    Frame f;
    const Arrival arrival = NextFrame(f, Wait{fast::kBlockSilenceMs, true, false, BlankCheckSome});
    if (arrival == Arrival::Quiet) {
      ChipsEnd();  // the host is gone: the transfer is abandoned
      return false;
    }
    if (arrival != Arrival::Frame) {
      SendNak(next, nakSent);
      continue;
    }
    if (f.kind == fast::kData || f.kind == fast::kSkip) {
      const uint32_t count = f.kind == fast::kData ? 1 : (f.length >= 4 ? f.Word(0) : 0);
      if (f.sequence < next) {
        SendWord(fast::kAck, f.sequence, next);  // its answer was lost: it is in
        continue;
      }
      const bool fits = f.sequence == next && count != 0 && count <= plan.blocks - next &&
                        (f.kind == fast::kSkip || f.length == kBlock);
      if (!fits) {
        SendNak(next, nakSent);
        continue;
      }
      // Answered before the work, so that the host's next frames arrive meanwhile.
      SendWord(fast::kAck, f.sequence, next + count);
      nakSent = false;
      const uint32_t addr = plan.start + next * kBlock;
      if (f.kind == fast::kData) {
        FastWriteBlock(addr, f.payload);
        ++written;
      } else {
        QueueBlankCheck(addr, count);
        skipped += count;
      }
      next += count;
    } else if (f.kind == fast::kBegin && f.sequence == beginSequence) {
      // Its answers were lost or damaged: the range is taken and erased.
      SendFrame(fast::kBeginOk, beginSequence, nullptr, 0);
      SendFrame(fast::kErased, beginSequence, nullptr, 0);
    } else if (f.kind == fast::kEnd) {
      if (next != plan.blocks) {
        SendNak(next, nakSent);
        continue;
      }
      reportSequence = f.sequence;
      SendFrame(fast::kEndOk, f.sequence, nullptr, 0);
      break;
    }
  }
  Put32(fast::kBlockCyclesOffset, Cycles() - started);

  started = Cycles();
  while (BlankCheckSome()) {
  }
  BuildReport(plan, tooSmall);
  Put32(fast::kTotalWrittenOffset, written);
  Put32(fast::kTotalSkippedOffset, skipped);
  Put32(fast::kCheckCyclesOffset, Cycles() - started);
  SendFrame(fast::kReport, reportSequence, report, sizeof report);
  haveReport = true;
  ChipsEnd();
  return true;
}

alignas(4) uint32_t mcuReport[fast::kMcuReportSize / 4];
bool haveMcuReport;
uint16_t mcuReportSequence;

// The MCU's flash, from kMcuBegin to its report: the pages erased (the vector table's first),
// the blocks programmed in the order they come (block 0, the vector table, last). False when
// the host fell silent; the flash is locked again on every way out.
bool RunMcuWrite(const Frame& begin) {
  const uint16_t beginSequence = begin.sequence;
  const bool given = begin.length >= 12;
  const uint32_t start = given ? begin.Word(0) : 0, length = given ? begin.Word(1) : 0;
  const uint32_t page = given ? begin.Word(2) : 0;
  if (!RunsFromRam() || start != fast::kMcuFlashStart || length == 0 || length > fast::kMcuFlashMax ||
      (page != 1024 && page != 2048)) {
    SendWord(fast::kRefused, beginSequence, fast::kMcuBegin);
    return true;
  }
  SendFrame(fast::kMcuBeginOk, beginSequence, nullptr, 0);
  haveMcuReport = false;
  const uint32_t blocks = (length + kBlock - 1) / kBlock;
  uint32_t status = fast::kMcuWritten, failed = fast::kNoAddress;
  McuFlashUnlock();
  // One mass erase (as the bootloader's global erase) takes what one page erase does; where
  // it is refused (a locked page), page by page, which names the page.
  if (McuFlashErase(start, blocks * kBlock, true) != fast::kMcuWritten) {
    for (uint32_t at = start; at < start + blocks * kBlock && status == fast::kMcuWritten; at += page) {
      status = McuFlashErase(at, page);
      if (status != fast::kMcuWritten) failed = at;
    }
  }
  SendFrame(fast::kMcuErased, beginSequence, nullptr, 0);

  uint32_t next = 0;
  bool nakSent = false;
  for (;;) {
    Frame f;
    const Arrival arrival = NextFrame(f, Wait{fast::kBlockSilenceMs, true});
    if (arrival == Arrival::Quiet) {
      McuFlashLock();
      return false;
    }
    if (arrival != Arrival::Frame) {
      SendNak(next, nakSent);
    } else if (f.kind == fast::kMcuData) {
      if (f.sequence < next) {
        SendWord(fast::kAck, f.sequence, next);  // its answer was lost: it is in
        continue;
      }
      if (f.sequence != next || next >= blocks || f.length != kBlock) {
        SendNak(next, nakSent);
        continue;
      }
      nakSent = false;
      const uint32_t block = next + 1 < blocks ? next + 1 : 0;
      const uint32_t at = start + block * kBlock;
      if (block != 0) {
        SendWord(fast::kAck, f.sequence, next + 1);  // before the work: the next frames come meanwhile
        if (status == fast::kMcuWritten) status = McuFlashProgram(at, f.payload, kBlock, failed);
      } else {
        // The vector table, only after every other block is in, its first word (the stack
        // pointer) last of all, and answered once programmed: cut short, nothing starts.
        if (status == fast::kMcuWritten) status = McuFlashProgram(at + 4, f.payload + 4, kBlock - 4, failed);
        if (status == fast::kMcuWritten) status = McuFlashProgram(at, f.payload, 4, failed);
        SendWord(fast::kAck, f.sequence, next + 1);
      }
      ++next;
    } else if (f.kind == fast::kMcuBegin && f.sequence == beginSequence) {
      SendFrame(fast::kMcuErased, beginSequence, nullptr, 0);  // its answers were lost
    } else if (f.kind == fast::kMcuEnd) {
      if (next != blocks) {
        SendNak(next, nakSent);
        continue;
      }
      const uint32_t crc = CrcOfWords(reinterpret_cast<const uint32_t*>(start), blocks * kBlock / 4);
      // A flash that is not the image the host sent (its CRC in the payload) keeps no vector table.
      if (f.length >= 8 && f.Word(1) != crc) McuFlashErase(start, page);
      McuFlashLock();
      mcuReport[0] = status;
      mcuReport[1] = failed;
      mcuReport[2] = crc;
      mcuReportSequence = f.sequence;
      haveMcuReport = true;
      SendFrame(fast::kMcuReport, f.sequence, mcuReport, sizeof mcuReport);
      return true;
    }
  }
}

// kChips: the chips are detected and stay selected for reads until the link ends.
bool chipsOpen;
uint16_t chipsSequence;

void EndReads() {
  if (chipsOpen) ChipsEnd();
  chipsOpen = false;
}

// The answer is the report's table of positions, for their JEDEC answers. The same request
// again is a lost or damaged answer: it goes again without detecting anew (a detection may
// wait for a busy chip, and the host sends its request again meanwhile).
void SendChipsFound(uint16_t sequence) {
  if (!chipsOpen || sequence != chipsSequence) {
    ChipsDetect();
    chipsOpen = true;
    chipsSequence = sequence;
    haveReport = false;
    BuildReport(PlanRange(0, 0), 0);
  }
  SendFrame(fast::kChipsFound, sequence, report, fast::kChipsFoundSize);
}

// kRead: one block from one position, compared with the others asked for. The block goes
// into the original protocol's receive buffer, which the fast link leaves unused. Chips
// answer 24-bit addresses: a higher one wraps, which the host never asks for.
void ServeRead(const Frame& request) {
  uint8_t* block = RxBuffers[0];
  const uint32_t position = request.Word(1);
  uint32_t differs = 0xFFFFFFFFu;
  if (chipsOpen && position < fast::kPositions) differs = FastReadBlock(position, request.Word(2), request.Word(0), block);
  if (differs == 0xFFFFFFFFu) return SendWord(fast::kRefused, request.sequence, fast::kRead);
  if (differs != 0) return SendWord(fast::kReadDiffers, request.sequence, differs);
  uint32_t all = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < kBlock / 4; ++i) all &= reinterpret_cast<const uint32_t*>(block)[i];
  SendFrame(all == 0xFFFFFFFFu ? fast::kReadBlank : fast::kReadData, request.sequence, block,
            all == 0xFFFFFFFFu ? 0 : kBlock);
}

}  // namespace

void RunFastLink() {
  LinkBegin();
  SendAnswer(fast::kQuerySequence);
  Frame frame;
  bool pending = false;
  bool leave = false;
  for (;;) {
    if (!pending) {
      const Arrival arrival = NextFrame(frame, Wait{fast::kSessionIdleMs, true, true});
      if (arrival == Arrival::OriginalStart) {
        // The original protocol runs at its own rate; its transfer takes the chips over.
        WaitSent();
        SetRate(fast::kBaseBaud);
        LinkEnd();
        RxEnterDownload(ftp::kStartDownload);
        return;
      }
      if (arrival == Arrival::Quiet) break;
      if (arrival != Arrival::Frame) continue;
    }
    pending = false;
    switch (frame.kind) {
      case fast::kQuery:
        SendAnswer(frame.sequence);
        break;
      case fast::kSwitch: {
        const Frame request = frame;  // its payload is read before the next frame comes
        pending = SwitchRate(request, frame);
        break;
      }
      case fast::kConfirm:
        SendFrame(fast::kEcho, frame.sequence, frame.payload, frame.length);
        break;
      case fast::kBegin:
        chipsOpen = false;  // the transfer ends with the chips let go
        if (!RunTransfer(frame)) leave = true;  // the host is gone: so is the link
        break;
      case fast::kChips:
        SendChipsFound(frame.sequence);
        break;
      case fast::kRead:
        ServeRead(frame);
        break;
      case fast::kEnd:
        // The report was lost on its way: it goes again.
        if (haveReport && frame.sequence == reportSequence) {
          SendFrame(fast::kEndOk, frame.sequence, nullptr, 0);
          SendFrame(fast::kReport, reportSequence, report, sizeof report);
        }
        break;
      case fast::kMcuBegin:
        if (!RunMcuWrite(frame)) leave = true;
        break;
      case fast::kMcuEnd:
        if (haveMcuReport && frame.sequence == mcuReportSequence)
          SendFrame(fast::kMcuReport, mcuReportSequence, mcuReport, sizeof mcuReport);
        break;
      default:
        break;
    }
    if (frame.kind == fast::kBye && !pending) {
      EndReads();  // the chips are let go before the host hears goodbye
      SendFrame(fast::kByeOk, frame.sequence, nullptr, 0);
      break;
    }
    if (leave) break;
  }
  EndReads();
  WaitSent();
  SetRate(fast::kBaseBaud);
  LinkEnd();
  RxLastByte = LinkLastByte();
}

}  // namespace ft
