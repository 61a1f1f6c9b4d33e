#include "serial/machine_check.h"

#include <algorithm>

#include "serial/bootloader_link.h"
#include "serial/mcu_identity.h"

namespace q9 {
namespace {
constexpr size_t kKeptBytes = 16;
// The F1's flash size register (KiB, 16 bits) and option bytes; the F4 keeps its size here.
constexpr uint32_t kF1FlashSize = 0x1FFFF7E0;
constexpr uint32_t kF4FlashSize = 0x1FFF7A22;
constexpr uint32_t kF1OptionBytes = 0x1FFFF800;
constexpr unsigned kOptionBytes = 16;
// After a first byte that is no ACK: 50 ms after each byte, 150 ms in all.
constexpr Timeouts kFollowingBytes{50, 0, 150, 20, 500};

SyncAnswer Classify(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return SyncAnswer::Silence;
  if (bytes.front() == kAck) return SyncAnswer::Ack;
  if (bytes.size() == 1 && bytes.front() == kNack) return SyncAnswer::Nack;
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kSyncByte; }))
    return SyncAnswer::Echo;
  return SyncAnswer::Garbage;
}

// One sync as a Download makes it after a missed first one (the long reset with the
// boot-mode line set, then 0x7F), and what came back: the first byte within a one-byte read, then whatever follows it closely.
SyncAttempt Sync(BootloaderLink& link, Clock& clock, bool dtrInverted) {
  SyncAttempt attempt;
  attempt.dtrInverted = dtrInverted;
  link.Link().dtrInverted = dtrInverted;
  link.ResetToBootloader();
  link.Port().PurgeReceived();
  const uint32_t sent = clock.TickMs();
  link.WriteByte(kSyncByte);
  if (link.ReadReply(1) == 1) {
    attempt.afterMs = clock.TickMs() - sent;
    attempt.bytes.push_back(link.ReplyBuffer()[0]);
    if (link.ReplyBuffer()[0] != kAck) {
      // What follows closely, without the long total of a bootloader reply.
      link.Port().SetTimeouts(kFollowingBytes);
      if (link.ReadReply(kKeptBytes - 1) > 0)
        attempt.bytes.insert(attempt.bytes.end(), link.ReplyBuffer(),
                             link.ReplyBuffer() + link.ReplyLength());
      link.Port().SetTimeouts(kBootloaderTimeouts);
    }
  }
  attempt.answer = Classify(attempt.bytes);
  return attempt;
}

enum class Read { Done, Refused, NoAnswer };

// Read Memory of n bytes at `address`: Refused when the command itself is refused (read
// protection), NoAnswer when the address or the data does not come.
Read ReadMemory(BootloaderLink& link, uint32_t address, unsigned n, std::vector<uint8_t>& out) {
  link.SendCommand(kCmdReadMemory);
  if (link.ReadFixedReply(1) != 1) return Read::NoAnswer;
  if (link.ReplyBuffer()[0] == kNack) return Read::Refused;
  if (link.ReplyBuffer()[0] != kAck) return Read::NoAnswer;
  link.SendAddress(address);
  if (!link.ReadAck()) return Read::NoAnswer;
  link.SendCount(n);
  if (link.ReadFixedReply(1 + n) != 1 + n || link.ReplyBuffer()[0] != kAck) return Read::NoAnswer;
  out.assign(link.ReplyBuffer() + 1, link.ReplyBuffer() + 1 + n);
  return Read::Done;
}

// Get, Get ID, and what Read Memory gives; nothing that changes the MCU. The chip is
// identified as a Download identifies it, so the check says what a Download would find.
void Probe(BootloaderLink& link, MachineCheck& check) {
  BootloaderIdentity identity;
  check.chipKind = IdentifyChip(link, identity);
  if (identity.answeredGet) {
    check.bootloaderVersion = identity.version;
    check.commands = identity.commands;
  }
  check.productId = identity.productId;
  // Believed only when it is what an F1's bootloader tells; the flash size (below) too.
  auto judge = [&] {
    identity.flashKiB = check.flashKiB;
    check.unrecognised = UnrecognisedBootloader(identity);
  };
  std::vector<uint8_t> bytes;
  Read read = ReadMemory(link, kF1FlashSize, 2, bytes);
  if (read == Read::Refused) {
    check.readProtected = true;
    return judge();
  }
  if (read != Read::Done) read = ReadMemory(link, kF4FlashSize, 2, bytes);
  if (read == Read::Done) check.flashKiB = bytes[0] | bytes[1] << 8;
  judge();
  if (!check.unrecognised.empty()) return;
  check.uniqueId = ReadUniqueId(link, check.productId);
  if (ReadMemory(link, kF1OptionBytes, kOptionBytes, bytes) == Read::Done) check.optionBytes = bytes;
}

}  // namespace

MachineCheck CheckMachine(const std::string& port, const CheckContext& ctx) {
  MachineCheck check;
  check.port = port;
  check.adapter = ctx.adapter;
  OpenError why = OpenError::None;
  std::unique_ptr<SerialPort> opened = OpenBootloaderPort(ctx.ports, port, &why, ctx.stop);
  if (!opened) {
    check.openError = why;
    return check;
  }
  check.opened = true;
  LinkState state;
  BootloaderLink link(*opened, ctx.clock, state, ctx.stop);
  opened->SetTimeouts(kBootloaderTimeouts);
  const uint32_t start = ctx.clock.TickMs();
  for (int i = 0; i < kCheckSyncs && !link.Stopped(); ++i) {
    check.attempts.push_back(Sync(link, ctx.clock, i % 2 == 1));
    if (check.attempts.back().answer == SyncAnswer::Ack) {
      check.answered = true;
      check.dtrInverted = state.dtrInverted;
      break;
    }
  }
  check.triedMs = ctx.clock.TickMs() - start;
  if (check.answered) Probe(link, check);
  check.stopped = link.Stopped();
  // Back to the machine's own program, with the polarity that answered.
  if (!check.answered) state.dtrInverted = false;
  link.ResetToRun();
  opened->Close();
  return check;
}

}  // namespace q9
