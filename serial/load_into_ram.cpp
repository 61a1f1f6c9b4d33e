#include "serial/load_into_ram.h"

#include <algorithm>
#include <array>

#include "serial/bootloader_link.h"
#include "serial/mcu_identity.h"

namespace q9 {
namespace {
constexpr uint8_t kChipStm32 = 1;
constexpr uint8_t kChipGd32 = 2;
constexpr size_t kBlockSize = 256;
constexpr int kWriteAttempts = 3;
const char kSyncMessage[] = "Please Check Machine Power On \n\nSerial Port Select\n";

// One Write Memory: command, address frame, then count, data and checksum in one write,
// each part answered by ACK.
bool WriteBlock(BootloaderLink& link, uint32_t address, std::span<const uint8_t> data) {
  link.SendCommand(kCmdWriteMemory);
  if (!link.ReadAck()) return false;
  link.SendAddress(address);
  if (!link.ReadAck()) return false;
  std::array<uint8_t, kBlockSize + 2> frame{};
  frame[0] = static_cast<uint8_t>(data.size() - 1);
  uint8_t sum = frame[0];
  for (size_t i = 0; i < data.size(); ++i) {
    frame[1 + i] = data[i];
    sum = static_cast<uint8_t>(sum ^ data[i]);
  }
  frame[1 + data.size()] = sum;
  link.Port().Write(frame.data(), data.size() + 2);
  return link.ReadAck();
}

}  // namespace

RamLoad LoadIntoRam(PhaseContext& ctx, std::span<const uint8_t> image, uint32_t address,
                    const std::string& text, int statusLine) {
  OpenError why = OpenError::None;
  std::unique_ptr<SerialPort> port = OpenBootloaderPort(ctx.ports, ctx.portName, ctx.clock, &why, ctx.stop);
  if (!port) {
    ctx.ui.ShowDetailedMessage("Can't open " + ctx.portName, ctx.ports.OpenFailureReason(ctx.portName, why));
    return RamLoad::Failed;
  }
  BootloaderLink link(*port, ctx.clock, ctx.link, ctx.stop);
  auto fail = [&](RamLoad result, const std::string& message, const std::string& detail) {
    port->Close();
    if (!link.Stopped() && !message.empty()) ctx.ui.ShowDetailedMessage(message, detail);
    return result;
  };
  if (!link.ActivateBootloader()) return fail(RamLoad::Failed, kSyncMessage, DescribeSyncAttempts(link.LastSync()));
  // The chip kind, by the same rules as ProgramMcu's probe, and the product ID, for the
  // flash's page size.
  BootloaderIdentity identity;
  link.SendCommand(kCmdGet);
  link.ReadCountedReply();
  TakeGetReply(link, identity);
  if (link.ReplyLength() >= 3 && link.ReplyBuffer()[0] == kAck) {
    const uint8_t version = link.ReplyBuffer()[2];
    ctx.link.chipKind = (version < 0x20 || version == 0x22) ? kChipGd32 : kChipStm32;
  }
  link.SendCommand(kCmdGetId);
  link.ReadCountedReply();
  TakeGetIdReply(link, identity);
  AskProductIdAgainIfLost(link, identity);
  if (identity.productId) {
    ctx.link.productId = *identity.productId;
    if (ctx.link.productId == 0x0430) ctx.link.chipKind = kChipGd32;
  }
  // What the MCU is and how much flash it has, before anything is loaded: the tool would
  // write the Q9 flash first and only then find that the MCU image does not fit. A refused
  // read (read protection) leaves the size unknown, and the load then goes its way.
  if (link.Stopped()) return fail(RamLoad::Failed, {}, {});
  identity.flashKiB = ReadFlashKiB(link, identity.productId);
  if (const std::string unknown = UnrecognisedBootloader(identity); !unknown.empty())
    return fail(RamLoad::Failed, NotQ9BootloaderMessage(),
                "What gave it away: " + unknown + ". Nothing was erased or written.");
  if (identity.flashKiB && ctx.mcuImageBytes != 0) {
    const std::string refusal = DoesNotFit(ctx.mcuImageName, ctx.mcuImageBytes, *identity.flashKiB, identity.version);
    if (!refusal.empty())
      return fail(RamLoad::Failed, refusal, "Nothing was erased or written; the machine keeps its program.");
  }
  if (statusLine >= 1 && statusLine <= 3) ctx.ui.SetStatusLine(statusLine, text);
  ctx.ui.ProcessMessages();

  std::array<uint8_t, kBlockSize> block{};
  for (size_t offset = 0; offset < image.size(); offset += kBlockSize) {
    if (link.Stopped()) return fail(RamLoad::Failed, {}, {});
    // Whole words: a short last block is padded with 0xFF.
    const size_t take = std::min(kBlockSize, image.size() - offset);
    const size_t sent = (take + 3) / 4 * 4;
    block.fill(0xFF);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), take, block.begin());
    bool written = false;
    for (int attempt = 0; attempt < kWriteAttempts && !written && !link.Stopped(); ++attempt) {
      // A failed attempt leaves the bootloader waiting for a command; drop what it sent.
      if (attempt > 0) port->PurgeReceived();
      written = WriteBlock(link, address + static_cast<uint32_t>(offset), std::span(block).first(sent));
    }
    if (!written) {
      port->Close();
      return link.Stopped() ? RamLoad::Failed : RamLoad::Refused;
    }
    ctx.ui.SetProgress(static_cast<int>((offset + take) * 100 / image.size()));
    ctx.ui.ProcessMessages();
  }
  link.SendCommand(kCmdGo);
  bool started = link.ReadAck();
  if (started) {
    link.SendAddress(address);
    started = link.ReadAck();
  }
  port->Close();
  if (started) return RamLoad::Started;
  return link.Stopped() ? RamLoad::Failed : RamLoad::Refused;
}

}  // namespace q9
