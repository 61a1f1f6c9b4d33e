#include "serial/program_mcu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "serial/bootloader_link.h"
#include "serial/mcu_read_back.h"

namespace q9 {
namespace {

constexpr uint8_t kCmdGet = 0x00;
constexpr uint8_t kCmdGetId = 0x02;
constexpr uint8_t kCmdReadMemory = 0x11;
constexpr uint8_t kCmdGo = 0x21;
constexpr uint8_t kCmdWriteMemory = 0x31;
constexpr uint8_t kCmdErase = 0x43;
constexpr uint8_t kCmdExtendedErase = 0x44;
constexpr uint8_t kCmdReadoutUnprotect = 0x92;

// Write Memory carries at most 256 bytes; fewer, larger blocks wait for fewer answers.
constexpr size_t kBlockSize = 256;
constexpr size_t kWordBytes = 4;
constexpr uint32_t kPageSize = 16384;
constexpr uint32_t kUnprotectPauseMs = 3000;
constexpr int kWriteAttempts = 3;  // the first try and two more
// Page erase: a base allowance plus the worst case of one 16 KiB page.
constexpr uint32_t kPageEraseBaseMs = 10000;
constexpr uint32_t kPageEraseEachMs = 1000;
constexpr size_t kMaxListedPages = 0xFFF0;

constexpr uint8_t kChipStm32 = 1;
constexpr uint8_t kChipGd32 = 2;

const char kSyncMessage[] = "Please Check Machine Power On \n\nSerial Port Select\n";
const char kNoChipMessage[] = "GD32 or STM32 no found\n";
const char kReadProtectedMessage[] = "Verify failed: the MCU flash is read-protected";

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
    if (!link_.ActivateBootloader()) return Fail(kSyncMessage);
    if (!Probe()) return 1;
    if (!Erase()) return 1;
    ShowStartText();
    if (!WriteImage()) return 1;
    if (ctx_.checks.verifyMcuImage && !ReadBack()) return 1;
    ShowEndText();
    if (!StartProgram()) return 1;
    link_.ResetToRun();
    port_.Close();
    return 0;
  }

 private:
  // Every way out that is not the end. After a stop, whatever went wrong went wrong because
  // the link stopped talking: the phase ends as stopped, without a message box, and leaves
  // the MCU in its bootloader, where the next Download's reset finds it.
  int Fail(const std::string& message) {
    port_.Close();
    if (link_.Stopped()) {
      // A line that says "done!" stays true: the image is whole, only not started.
      if (statusLine_ >= 1 && statusLine_ <= 3 && !written_)
        ctx_.ui.SetStatusLine(statusLine_, shown_ + kStoppedText);
      ctx_.ui.ProcessMessages();
      return 1;
    }
    ctx_.ui.ShowMessage(message);
    return 1;
  }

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
      ctx_.ui.ProcessMessages();
      link_.SendCommand(kCmdReadoutUnprotect);
      link_.ReadAck();
      // The bootloader mass-erases and restarts.
      SleepUnlessStopped(ctx_.clock, ctx_.stop, kUnprotectPauseMs);
      if (!link_.ActivateBootloader()) {
        Fail(kSyncMessage);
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

    link_.SendCommand(kCmdGet);
    link_.ReadCountedReply();
    if (link_.ReplyBuffer()[0] != kAck) {
      Fail(kNoChipMessage);
      return false;
    }
    const uint8_t version = link_.ReplyBuffer()[2];
    ctx_.link.chipKind = (version < 0x20 || version == 0x22) ? kChipGd32 : kChipStm32;

    link_.SendCommand(kCmdGetId);
    link_.ReadCountedReply();
    static constexpr uint8_t kGd32Id[] = {kAck, 0x01, 0x04, 0x30, kAck};
    if (link_.ReplyLength() == sizeof kGd32Id &&
        std::equal(std::begin(kGd32Id), std::end(kGd32Id), link_.ReplyBuffer()))
      ctx_.link.chipKind = kChipGd32;

    link_.SendCommand(kCmdReadMemory);
    link_.ReadFixedReply(1);
    link_.SendAddress(0x1FFFF7E8);
    if (link_.ReadAck()) {
      link_.SendCount(12);
      link_.ReadFixedReply(1 + 12);
    }
    return true;
  }

  bool Erase() {
    link_.SendCommand(kCmdGet);
    link_.ReadCountedReply();
    if (link_.ReplyContains(kCmdErase)) {
      link_.SendCommand(kCmdErase);
      if (!link_.ReadAck()) return EraseFailed();
      link_.SendCommand(0xFF);  // global erase
      if (!link_.WaitAck()) return EraseFailed();
      return true;
    }
    if (!link_.ReplyContains(kCmdExtendedErase)) return true;  // nothing to erase with

    link_.SendCommand(kCmdExtendedErase);
    if (!link_.ReadAck()) return EraseFailed();
    if (ctx_.link.chipKind == kChipGd32) {
      std::array<uint8_t, 3> massErase{0xFF, 0xFF, 0x00};
      link_.SendBlock(massErase);
      if (!link_.WaitAck()) return EraseFailed();
      return true;
    }
    // The pages the image covers, each 16 KiB, numbered from the flash start.
    const size_t pageCount = (image_.size() + kPageSize - 1) / kPageSize;
    // Counts from 0xFFF0 up are special codes (mass and bank erase), never page lists.
    if (pageCount > kMaxListedPages) return EraseFailed();
    const auto pages = static_cast<uint32_t>(pageCount);
    std::vector<uint8_t> params(2 * static_cast<size_t>(pages) + 3);
    params[0] = static_cast<uint8_t>((pages - 1) >> 8);
    params[1] = static_cast<uint8_t>(pages - 1);
    for (uint32_t page = 0; page < pages; ++page) {
      params[2 + 2 * page] = static_cast<uint8_t>(page >> 8);
      params[3 + 2 * page] = static_cast<uint8_t>(page);
    }
    link_.SendBlock(params);
    if (!link_.WaitAckFor(kPageEraseBaseMs + kPageEraseEachMs * pages)) return EraseFailed();
    return true;
  }

  bool EraseFailed() {
    Fail("Erase failed\n");
    return false;
  }

  std::string ChipText() const {
    return ctx_.link.chipKind == kChipGd32 ? "Write GD32..." : "Write STM32...";
  }

  void ShowStartText() {
    if (statusLine_ == 1 || statusLine_ == 3) ShowOwnLine(text_);
    if (statusLine_ == 2) ShowOwnLine(ChipText());
  }

  void ShowEndText() {
    if (statusLine_ == 1 || statusLine_ == 3) ShowOwnLine(text_ + "done!");
    if (statusLine_ == 2) ShowOwnLine(ChipText() + "done!");
    written_ = true;
    ctx_.ui.ProcessMessages();
  }

  // One Write Memory of data.size() bytes (1 to 256) at `address`: command, address
  // frame, then count, data and checksum in one write, each part answered by an ACK.
  bool WriteBlock(uint32_t address, std::span<const uint8_t> data) {
    link_.SendCommand(kCmdWriteMemory);
    if (!link_.ReadAck()) return false;
    link_.SendAddress(address);
    if (!link_.ReadAck()) return false;
    std::array<uint8_t, kBlockSize + 2> frame;
    frame[0] = static_cast<uint8_t>(data.size() - 1);
    uint8_t sum = frame[0];
    for (size_t i = 0; i < data.size(); ++i) {
      frame[1 + i] = data[i];
      sum = static_cast<uint8_t>(sum ^ data[i]);
    }
    frame[1 + data.size()] = sum;
    port_.Write(frame.data(), data.size() + 2);
    return link_.ReadAck();
  }

  bool WriteImage() {
    const size_t length = image_.size();
    ctx_.ui.ProcessMessages();
    std::array<uint8_t, kBlockSize> block{};
    uint32_t address = kMcuFlashBase;
    for (size_t offset = 0; offset < length; offset += kBlockSize, address += kBlockSize) {
      if (link_.Stopped()) {
        Fail({});
        return false;
      }
      // The last block may be shorter; it goes as whole words, padded with 0xFF.
      const size_t take = std::min(kBlockSize, length - offset);
      const size_t sent = (take + kWordBytes - 1) / kWordBytes * kWordBytes;
      block.fill(0xFF);
      std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), take, block.begin());
      bool written = false;
      for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
        // A failed attempt leaves the bootloader waiting for a command; drop what it sent.
        if (attempt > 0) port_.PurgeReceived();
        written = WriteBlock(address, std::span(block).first(sent));
      }
      if (!written) {
        Fail("Write failed at " + Hex32(address));
        return false;
      }
      ctx_.ui.SetProgress(static_cast<int>((offset + kBlockSize) * 100 / length));
      ctx_.ui.ProcessMessages();
    }
    return true;
  }

  // The image read back before it is started: a machine whose flash differs is left in
  // its bootloader, where the next Download finds it.
  bool ReadBack() {
    if (statusLine_ >= 1 && statusLine_ <= 3)
      ShowOwnLine((statusLine_ == 2 ? ChipText() : text_) + "verify...");
    ctx_.ui.SetProgress(0);
    ctx_.ui.ProcessMessages();
    const ReadBackResult result = ReadBackImage(link_, image_, kMcuFlashBase, [this](int percent) {
      ctx_.ui.SetProgress(percent);
      ctx_.ui.ProcessMessages();
    });
    if (ctx_.findings)
      ctx_.findings->mcuReadBack = link_.Stopped() ? McuReadBack::NotRead : result.outcome;
    switch (result.outcome) {
      case McuReadBack::Same: return true;
      case McuReadBack::Protected: Fail(kReadProtectedMessage); return false;
      case McuReadBack::NotRead:
      case McuReadBack::Differs: break;
    }
    Fail("Verify failed at " + Hex32(result.address));
    return false;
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
      OpenBootloaderPort(ctx.ports, ctx.portName, ctx.clock, &why, ctx.stop);
  if (!port) {
    ctx.ui.ShowDetailedMessage("Can't open " + ctx.portName, OpenErrorReason(why));
    return 1;
  }
  return Sequence(ctx, *port, image, text, statusLine).Run();
}

}  // namespace q9
