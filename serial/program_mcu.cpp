#include "serial/program_mcu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "serial/bootloader_link.h"
#include "serial/mcu_identity.h"
#include "serial/mcu_read_back.h"

namespace q9 {
namespace {

// Write Memory's largest blocks: fewer blocks wait for fewer answers.
constexpr size_t kBlockSize = kWriteMemoryMaxBytes;
constexpr size_t kWordBytes = 4;
constexpr uint32_t kUnprotectPauseMs = 3000;
// Page-list erase: a base allowance plus a second for every 16 KiB the listed units hold
// (an F4's 128 KiB sector takes up to 4 s).
constexpr uint32_t kPageEraseBaseMs = 10000;
constexpr uint32_t kEraseMsPer16KiB = 1000;
constexpr size_t kMaxListedPages = 0xFFF0;
constexpr uint32_t kListedPageSize = 16384;
// The F405/407, whose bootloader (3.x) erases by sector number.
constexpr uint16_t kF4ProductId = 0x0413;
constexpr uint32_t kF4Sectors[] = {16384, 16384, 16384, 16384, 65536, 131072, 131072,
                                   131072, 131072, 131072, 131072, 131072};

const char kSyncMessage[] = "Please Check Machine Power On \n\nSerial Port Select\n";
const char kNoChipMessage[] = "GD32 or STM32 no found\n";
const char kReadProtectedMessage[] = "Verify failed: the MCU flash is read-protected";
// Whenever the write does not end, the vector table is erased: the bootloader keeps the MCU.
const char kStaysInBootloader[] =
    "The vector table was left erased: the machine will stay in its bootloader until the next Download.";

// The size of erase unit `n` (from the flash start) in an Extended Erase page list: the
// F405/407's sectors by their map, otherwise 16 KiB units. 0: the part has no such unit.
uint32_t EraseUnitSize(uint16_t productId, size_t n) {
  if (productId == kF4ProductId) return n < std::size(kF4Sectors) ? kF4Sectors[n] : 0;
  return kListedPageSize;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

class Sequence {
 public:
  Sequence(PhaseContext& ctx, SerialPort& port, std::span<const uint8_t> image,
           const std::string& text, int statusLine)
      : ctx_(ctx), port_(port), link_(port, ctx.clock, ctx.link, ctx.stop), image_(image),
        text_(text), statusLine_(statusLine) {}

  int Run() {
    Report(ProgressStep::WakingBootloader);
    if (!link_.ActivateBootloader()) return NoAnswer();
    if (!Probe()) return 1;
    if (!Recognised() || !Fits()) return 1;
    if (!Erase()) return 1;
    ShowStartText();
    // Everything but the vector table's block, read back where asked, then that block, its
    // first word (the initial stack pointer) last of all: a write cut short never starts.
    if (!WriteImage(kBlockSize)) return 1;
    if (ctx_.checks.verifyMcuImage && !ReadBack(kBlockSize)) return 1;
    if (!WriteVectorTable()) return 1;
    if (ctx_.checks.verifyMcuImage && !ReadBackVectorTable()) return 1;
    ShowEndText();
    Report(statusLine_ == 2 ? ProgressStep::StartingMcu : ProgressStep::StartingFlashTool);
    if (!StartProgram()) return 1;
    link_.ResetToRun();
    port_.Close();
    return 0;
  }

 private:
  // Every way out that is not the end. After a stop, whatever went wrong went wrong because
  // the link stopped talking: the phase ends as stopped, without a message box, and leaves
  // the MCU in its bootloader, where the next Download's reset finds it.
  int Fail(const std::string& message, const std::string& detail = {}) {
    port_.Close();
    if (link_.Stopped()) {
      // A line that says "done!" stays true: the image is whole, only not started.
      if (statusLine_ >= 1 && statusLine_ <= 3 && !written_)
        ctx_.ui.SetStatusLine(statusLine_, shown_ + kStoppedText);
      ctx_.ui.ProcessMessages();
      return 1;
    }
    if (detail.empty()) {
      ctx_.ui.ShowMessage(message);
    } else {
      ctx_.ui.ShowDetailedMessage(message, detail);
    }
    return 1;
  }

  // The machine did not answer: the box says what was tried and what came back.
  int NoAnswer() { return Fail(kSyncMessage, DescribeSyncAttempts(link_.LastSync())); }

  // What this phase shows on its own line: a stop is added to it.
  void ShowOwnLine(const std::string& text) {
    shown_ = text;
    ctx_.ui.SetStatusLine(statusLine_, text);
  }

  bool Probe() {
    link_.SendCommand(kCmdGetId);
    link_.ReadCountedReply();
    link_.SendCommand(kCmdGetId);
    link_.ReadCountedReply();
    link_.SendCommand(kCmdReadMemory);
    link_.ReadFixedReply(1);
    // A silent bootloader leaves the Get ID reply's ACK in front: taken as unprotected.
    if (link_.ReplyBuffer()[0] != kAck) {
      ctx_.ui.SetStatusLine(2, "Unprotect the Flash! Wait...");
      Report(ProgressStep::UnprotectingMcu);
      ctx_.ui.ProcessMessages();
      link_.SendCommand(kCmdReadoutUnprotect);
      link_.ReadAck();
      unprotected_ = true;
      // The bootloader mass-erases and restarts.
      SleepUnlessStopped(ctx_.clock, ctx_.stop, kUnprotectPauseMs);
      if (!link_.ActivateBootloader()) {
        NoAnswer();
        return false;
      }
      link_.SendCommand(kCmdReadMemory);
      link_.ReadFixedReply(1);
    }
    // A part without these F1 addresses refuses them and waits for a command: a count sent
    // then would be taken as one.
    link_.SendAddress(0x1FFFF7CC);
    if (link_.ReadAck()) {
      link_.SendCount(2);
      link_.ReadFixedReply(1 + 2);
    }

    const uint8_t kind = IdentifyChip(link_, identity_);
    if (kind == 0) {
      Fail(kNoChipMessage);
      return false;
    }
    ctx_.link.chipKind = kind;
    if (identity_.productId) ctx_.link.productId = *identity_.productId;

    link_.SendCommand(kCmdReadMemory);
    link_.ReadFixedReply(1);
    link_.SendAddress(0x1FFFF7E8);
    if (link_.ReadAck()) {
      link_.SendCount(12);
      link_.ReadFixedReply(1 + 12);
      identity_.uniqueId = TakeUniqueIdReply(link_);
    }
    identity_.flashKiB = ReadFlashKiB(link_, identity_.productId);
    NoteUnit(ctx_, identity_);
    return true;
  }

  bool Recognised() {
    const std::string why = UnrecognisedBootloader(identity_);
    if (why.empty()) return true;
    Fail(NotQ9BootloaderMessage(), "What gave it away: " + why + ". Nothing was erased or written.");
    return false;
  }

  // The image, and the one the Download writes last, against the flash the MCU reports.
  bool Fits() {
    if (!identity_.flashKiB) return true;  // not readable: the write finds out
    const std::string refusal = DoesNotFit(ctx_.mcuImageName, std::max(image_.size(), ctx_.mcuImageBytes),
                                           *identity_.flashKiB, identity_.version);
    if (refusal.empty()) return true;
    Fail(refusal, unprotected_ ? "Lifting the read protection erased the MCU's flash; nothing was written."
                                      : "Nothing was erased or written; the machine keeps its program.");
    return false;
  }

  bool Erase() {
    link_.SendCommand(kCmdGet);
    link_.ReadCountedReply();
    eraseCommand_ = link_.ReplyContains(kCmdErase) ? kCmdErase
                    : link_.ReplyContains(kCmdExtendedErase) ? kCmdExtendedErase : 0;
    if (eraseCommand_ == kCmdErase) {
      link_.SendCommand(kCmdErase);
      if (!link_.ReadAck()) return EraseFailed(CommandRefused());
      link_.SendCommand(0xFF);  // global erase
      if (!link_.WaitAck()) return EraseFailed(Unanswered(kWaitAckLimitMs));
      return true;
    }
    if (eraseCommand_ == 0) return true;  // nothing to erase with

    link_.SendCommand(kCmdExtendedErase);
    if (!link_.ReadAck()) return EraseFailed(CommandRefused());
    if (ctx_.link.chipKind == kChipGd32) {
      std::array<uint8_t, 3> massErase{0xFF, 0xFF, 0x00};
      link_.SendBlock(massErase);
      if (!link_.WaitAck()) return EraseFailed(Unanswered(kWaitAckLimitMs));
      return true;
    }
    // The units (pages or sectors) the image covers, numbered from the flash start, as the
    // part's product ID lays them out.
    size_t pageCount = 0;
    uint64_t covered = 0, allowanceMs = kPageEraseBaseMs;
    for (; covered < image_.size(); ++pageCount) {
      const uint32_t unit = EraseUnitSize(ctx_.link.productId, pageCount);
      // Counts from 0xFFF0 up are special codes (mass and bank erase), never page lists.
      if (unit == 0 || pageCount >= kMaxListedPages)
        return EraseFailed("the image is larger than the flash this MCU's erase units cover");
      covered += unit;
      allowanceMs += (uint64_t{unit} * kEraseMsPer16KiB + kListedPageSize - 1) / kListedPageSize;
    }
    const auto pages = static_cast<uint32_t>(pageCount);
    std::vector<uint8_t> params(2 * static_cast<size_t>(pages) + 3);
    params[0] = static_cast<uint8_t>((pages - 1) >> 8);
    params[1] = static_cast<uint8_t>(pages - 1);
    for (uint32_t page = 0; page < pages; ++page) {
      params[2 + 2 * page] = static_cast<uint8_t>(page >> 8);
      params[3 + 2 * page] = static_cast<uint8_t>(page);
    }
    link_.SendBlock(params);
    if (!link_.WaitAckFor(static_cast<uint32_t>(allowanceMs)))
      return EraseFailed(Unanswered(static_cast<uint32_t>(allowanceMs)));
    return true;
  }

  std::string CommandRefused() const {
    return link_.NackSeen() ? "the bootloader refused the erase command (NACK)"
                            : "the bootloader did not answer the erase command";
  }

  std::string Unanswered(uint32_t limitMs) const {
    if (link_.NackSeen())
      return "the bootloader refused the erase (NACK): a write-protected page, or a page the MCU does not have";
    return "no ACK within " + std::to_string((limitMs + 999) / 1000) + " s of the erase";
  }

  bool EraseFailed(const std::string& why) {
    Fail("Erase failed\n", why + ". The MCU's flash may be partly erased; the machine may stay in its "
                                 "bootloader until the next Download.");
    return false;
  }

  // The vector table's page erased again after its block went wrong: nothing starts. The
  // form the erase took, for page 0 alone.
  bool EraseFirstPage() {
    if (eraseCommand_ == 0 || link_.Stopped()) return false;
    port_.PurgeReceived();
    link_.SendCommand(eraseCommand_);
    if (!link_.ReadAck()) return false;
    if (eraseCommand_ == kCmdErase) {
      std::array<uint8_t, 3> firstPage{0x00, 0x00, 0x00};
      link_.SendBlock(firstPage);
    } else {
      std::array<uint8_t, 5> firstPage{0x00, 0x00, 0x00, 0x00, 0x00};
      link_.SendBlock(firstPage);
    }
    return link_.WaitAck();
  }

  // A failure once the vector table's block may hold some of its bytes.
  bool FailInVectorTable(const std::string& message) {
    if (link_.Stopped()) {
      Fail({});
      return false;
    }
    const bool erased = EraseFirstPage();
    Fail(message, erased ? "The first page was erased again: the machine will stay in its bootloader until the "
                           "next Download."
                         : "The first page could not be erased again: the machine may start a program that is "
                           "not the image. Download again.");
    return false;
  }

  std::string ChipText() const {
    return ctx_.link.chipKind == kChipGd32 ? "Write GD32..." : "Write STM32...";
  }

  void ShowStartText() {
    if (statusLine_ == 1 || statusLine_ == 3) ShowOwnLine(text_);
    if (statusLine_ == 2) ShowOwnLine(ChipText());
    Report(WriteStep(), 0, image_.size());
  }

  // The flash tool goes on line 1 (or 3), the machine's own program on line 2.
  ProgressStep WriteStep() const {
    return statusLine_ == 2 ? ProgressStep::WritingMcu : ProgressStep::WritingFlashTool;
  }
  void Report(ProgressStep step, uint64_t done = 0, uint64_t total = 0) {
    ctx_.ui.ReportProgress({step, done, total});
  }

  void ShowEndText() {
    if (statusLine_ == 1 || statusLine_ == 3) ShowOwnLine(text_ + "done!");
    if (statusLine_ == 2) ShowOwnLine(ChipText() + "done!");
    written_ = true;
    ctx_.ui.ProcessMessages();
  }

  // Writes image_[from ..] with up to kWriteMemoryAttempts tries a block; false after the
  // message. The last block may be shorter; it goes as whole words, padded with 0xFF.
  bool WriteImage(size_t from) {
    const size_t length = image_.size();
    ctx_.ui.ProcessMessages();
    uint32_t address = kMcuFlashBase + static_cast<uint32_t>(from);
    for (size_t offset = from; offset < length; offset += kBlockSize, address += kBlockSize) {
      if (link_.Stopped()) {
        Fail({});
        return false;
      }
      const size_t take = std::min(kBlockSize, length - offset);
      if (!link_.WriteMemoryRetried(address, image_.subspan(offset, take))) {
        Fail("Write failed at " + Hex32(address), kStaysInBootloader);
        return false;
      }
      // Blocks taken so far, the vector table's counted last (it is written last).
      ctx_.ui.SetProgress(static_cast<int>((offset - from + kBlockSize) * 100 / length));
      Report(WriteStep(), offset + take - from, length);
      ctx_.ui.ProcessMessages();
    }
    return true;
  }

  // The first block: all but its first word, then that word (the initial stack pointer) as
  // a write of its own, so that until the very last write the MCU finds no stack to start on.
  bool WriteVectorTable() {
    const size_t take = std::min(kBlockSize, image_.size());
    if (link_.Stopped()) {
      Fail({});
      return false;
    }
    if (take > kWordBytes &&
        !link_.WriteMemoryRetried(kMcuFlashBase + kWordBytes, image_.subspan(kWordBytes, take - kWordBytes)))
      return FailInVectorTable("Write failed at " + Hex32(kMcuFlashBase + kWordBytes));
    if (!link_.WriteMemoryRetried(kMcuFlashBase, image_.first(std::min(kWordBytes, take))))
      return FailInVectorTable("Write failed at " + Hex32(kMcuFlashBase));
    const size_t blocks = (image_.size() + kBlockSize - 1) / kBlockSize;
    ctx_.ui.SetProgress(static_cast<int>(blocks * kBlockSize * 100 / image_.size()));
    Report(WriteStep(), image_.size(), image_.size());
    ctx_.ui.ProcessMessages();
    return true;
  }

  // The image from `from` on read back before the vector table is written: a machine whose
  // flash differs is left in its bootloader, where the next Download finds it.
  bool ReadBack(size_t from) {
    if (statusLine_ >= 1 && statusLine_ <= 3)
      ShowOwnLine((statusLine_ == 2 ? ChipText() : text_) + "verify...");
    ctx_.ui.SetProgress(0);
    if (statusLine_ == 2) Report(ProgressStep::VerifyingMcu, 0, image_.size());
    ctx_.ui.ProcessMessages();
    if (from >= image_.size()) return true;
    const ReadBackResult result = ReadPart(from, image_.size() - from);
    if (result.outcome == McuReadBack::Same) return true;
    if (result.outcome == McuReadBack::Protected) Fail(kReadProtectedMessage, kStaysInBootloader);
    else Fail("Verify failed at " + Hex32(result.address), kStaysInBootloader);
    return false;
  }

  // The vector table's block read back once written; a block that differs is erased again.
  bool ReadBackVectorTable() {
    const ReadBackResult result = ReadPart(0, std::min(kBlockSize, image_.size()));
    if (result.outcome == McuReadBack::Same) return true;
    return FailInVectorTable(result.outcome == McuReadBack::Protected ? std::string(kReadProtectedMessage)
                                                                      : "Verify failed at " + Hex32(result.address));
  }

  ReadBackResult ReadPart(size_t from, size_t bytes) {
    const ReadBackResult result =
        ReadBackImage(link_, image_.subspan(from, bytes), kMcuFlashBase + static_cast<uint32_t>(from),
                      [this, bytes](int percent) {
                        ctx_.ui.SetProgress(percent);
                        if (statusLine_ == 2)
                          Report(ProgressStep::VerifyingMcu,
                                 verified_ + bytes * static_cast<size_t>(ClampPercent(percent)) / 100,
                                 image_.size());
                        ctx_.ui.ProcessMessages();
                      });
    verified_ += bytes;
    if (ctx_.findings) ctx_.findings->mcuReadBack = link_.Stopped() ? McuReadBack::NotRead : result.outcome;
    return result;
  }

  bool StartProgram() {
    link_.SendCommand(kCmdGo);
    bool acked = link_.ReadAck();
    if (acked) {
      link_.SendAddress(kMcuFlashBase);
      acked = link_.ReadAck();
    }
    if (!acked) Fail("Go failed at " + Hex32(kMcuFlashBase));
    return acked;
  }

  PhaseContext& ctx_;
  SerialPort& port_;
  BootloaderLink link_;
  std::span<const uint8_t> image_;
  const std::string& text_;
  int statusLine_;
  std::string shown_;
  bool written_ = false;
  uint64_t verified_ = 0;  // bytes read back so far, for the progress
  BootloaderIdentity identity_;
  uint8_t eraseCommand_ = 0;  // the erase the bootloader offered, 0 for none
  bool unprotected_ = false;  // Readout Unprotect was sent (and erased the flash)
};

}  // namespace

int ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
               int statusLine) {
  if (image.empty()) {
    // Nothing is opened, erased or written for an empty image.
    ctx.ui.ShowMessage("No MCU image to write\n");
    return 1;
  }
  OpenError why = OpenError::None;
  std::unique_ptr<SerialPort> port =
      OpenBootloaderPort(ctx.ports, ctx.portName, &why, ctx.stop);
  if (!port) {
    ctx.ui.ShowDetailedMessage("Can't open " + ctx.portName,
                               ctx.ports.OpenFailureReason(ctx.portName, why));
    return 1;
  }
  return Sequence(ctx, *port, image, text, statusLine).Run();
}

}  // namespace q9
