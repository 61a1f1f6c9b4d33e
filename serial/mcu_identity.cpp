#include "serial/mcu_identity.h"

#include <algorithm>
#include <cstdio>

#include "serial/phase_context.h"

namespace q9 {
namespace {
constexpr uint32_t kF1FlashSize = 0x1FFFF7E0;
constexpr uint32_t kF4FlashSize = 0x1FFF7A22;
constexpr uint32_t kF1UniqueId = 0x1FFFF7E8;
constexpr uint32_t kF4UniqueId = 0x1FFF7A10;
constexpr unsigned kUniqueIdAddressBytes = 12;
constexpr uint8_t kFirstStm32Version = 0x20;

// The rule. A real bootloader of the parts a Q9 machine is built with gives:
// - a version from 0x10 to 0x3F (the F1's are 2.0 to 2.2 and GD32's 1.x; the F4's 3.1);
// - a command list with Get, Get ID, Read Memory, Go, Write Memory and an erase (0x43 or
//   0x44): the sequence needs every one of them;
// - the product ID of an F1 density (0x410 medium, 0x412 low, 0x414 high, 0x418
//   connectivity, 0x420 / 0x428 value line, 0x430 XL, which GD32 parts give too) or of the
//   F405/407 (0x413);
// - a flash size, where the register can be read, from 16 KiB to 2 MiB.
// Anything else is an echo, a peer that acknowledges every byte (version and count 0x79,
// a flash of 31097 KiB) or one that answers only the sync (no Get answer at all).
constexpr uint8_t kFirstVersion = 0x10;
constexpr uint8_t kLastVersion = 0x3F;
constexpr uint8_t kNeededCommands[] = {kCmdGet, kCmdGetId, kCmdReadMemory, kCmdGo, kCmdWriteMemory};
constexpr uint16_t kKnownProducts[] = {0x410, 0x412, 0x413, 0x414, 0x418, 0x420, 0x428, 0x430};
constexpr uint32_t kSmallestFlashKiB = 16;
constexpr uint32_t kLargestFlashKiB = 2048;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

bool Lists(const std::vector<uint8_t>& commands, uint8_t code) {
  return std::find(commands.begin(), commands.end(), code) != commands.end();
}

}  // namespace

std::string UnrecognisedBootloader(const BootloaderIdentity& id) {
  if (!id.answeredGet) return "no answer to Get (its version and command list)";
  if (id.version < kFirstVersion || id.version > kLastVersion)
    return "bootloader version " + Hex(id.version, 2) + ", where an F1's is 0x10 to 0x3F";
  for (uint8_t code : kNeededCommands)
    if (!Lists(id.commands, code)) return "its command list lacks " + Hex(code, 2);
  if (!Lists(id.commands, kCmdErase) && !Lists(id.commands, kCmdExtendedErase)) return "its command list has no erase";
  if (!id.productId) return "no answer to Get ID (its product ID)";
  if (std::find(std::begin(kKnownProducts), std::end(kKnownProducts), *id.productId) == std::end(kKnownProducts))
    return "product ID " + Hex(*id.productId, 4) + ", which no STM32F1 or GD32F1 gives";
  if (id.flashKiB && (*id.flashKiB < kSmallestFlashKiB || *id.flashKiB > kLargestFlashKiB))
    return "a flash of " + std::to_string(*id.flashKiB) + " KiB";
  return {};
}

std::string NotQ9BootloaderMessage() {
  return std::string("Something answers on this port, but ") + kNotQ9Bootloader +
         ": check that the port is the machine's, then Download again";
}

void TakeGetReply(const BootloaderLink& link, BootloaderIdentity& id) {
  const uint8_t* reply = link.ReplyBuffer();
  const size_t got = link.ReplyLength();
  // ACK, N, the version, N command codes, ACK.
  id.answeredGet = got >= 4 && reply[0] == kAck && got == size_t{reply[1]} + 4 && reply[got - 1] == kAck;
  if (!id.answeredGet) return;
  id.version = reply[2];
  id.commands.assign(reply + 3, reply + got - 1);
}

void TakeGetIdReply(const BootloaderLink& link, BootloaderIdentity& id) {
  const uint8_t* reply = link.ReplyBuffer();
  if (link.ReplyLength() == 5 && reply[0] == kAck && reply[1] == 1 && reply[4] == kAck)
    id.productId = static_cast<uint16_t>(reply[2] << 8 | reply[3]);
}

void AskProductIdAgainIfLost(BootloaderLink& link, BootloaderIdentity& id) {
  auto known = [&] {
    return id.productId && std::find(std::begin(kKnownProducts), std::end(kKnownProducts), *id.productId) !=
                               std::end(kKnownProducts);
  };
  for (int attempt = 0; attempt < 2 && !known() && id.answeredGet && !link.Stopped(); ++attempt) {
    // What is left of the last answer (and any noise with it), until the line is quiet.
    for (int round = 0; round < 16 && link.ReadReply(8) > 0; ++round) {
    }
    link.SendCommand(kCmdGetId);
    link.ReadCountedReply();
    id.productId.reset();
    TakeGetIdReply(link, id);
  }
}

std::optional<uint32_t> ReadFlashKiB(BootloaderLink& link, std::optional<uint16_t> productId) {
  const uint32_t address = productId == 0x413 ? kF4FlashSize : kF1FlashSize;
  link.SendCommand(kCmdReadMemory);
  if (!link.ReadAck()) return std::nullopt;
  link.SendAddress(address);
  if (!link.ReadAck()) return std::nullopt;
  link.SendCount(2);
  if (link.ReadFixedReply(3) != 3 || link.ReplyBuffer()[0] != kAck) return std::nullopt;
  const uint32_t kib = link.ReplyBuffer()[1] | uint32_t{link.ReplyBuffer()[2]} << 8;
  // An unprogrammed register (some parts and look-alikes leave it erased) tells nothing.
  if (kib == 0xFFFF) return std::nullopt;
  return kib;
}

std::string HexDigits(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string UniqueIdText(const McuUniqueId& id) { return HexDigits(id); }

std::optional<McuUniqueId> TakeUniqueIdReply(const BootloaderLink& link) {
  if (link.ReplyLength() != 1 + kUniqueIdAddressBytes || link.ReplyBuffer()[0] != kAck) return std::nullopt;
  McuUniqueId id;
  std::copy_n(link.ReplyBuffer() + 1, id.size(), id.begin());
  // An erased register (all ones) or one that reads as nothing names no unit.
  const bool blank = std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0xFF; }) ||
                     std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0x00; });
  if (blank) return std::nullopt;
  return id;
}

std::optional<McuUniqueId> ReadUniqueId(BootloaderLink& link, std::optional<uint16_t> productId) {
  const uint32_t address = productId == 0x413 ? kF4UniqueId : kF1UniqueId;
  link.SendCommand(kCmdReadMemory);
  if (!link.ReadAck()) return std::nullopt;
  link.SendAddress(address);
  if (!link.ReadAck()) return std::nullopt;
  link.SendCount(kUniqueIdAddressBytes);
  link.ReadFixedReply(1 + kUniqueIdAddressBytes);
  return TakeUniqueIdReply(link);
}

void NoteUnit(PhaseContext& ctx, const BootloaderIdentity& identity) {
  if (!ctx.findings) return;
  if (!ctx.findings->mcuUniqueId) ctx.findings->mcuUniqueId = identity.uniqueId;
  if (!ctx.findings->mcuFlashKiB) ctx.findings->mcuFlashKiB = identity.flashKiB;
}

std::string DoesNotFit(const std::string& name, size_t bytes, uint32_t flashKiB, uint8_t bootloaderVersion) {
  if (bytes <= size_t{flashKiB} * 1024) return {};
  const char* family = bootloaderVersion < kFirstStm32Version ? "GD32" : "STM32";
  return (name.empty() ? std::string("The MCU image") : name) + " is " + std::to_string(bytes) + " bytes; this " +
         family + " has " + std::to_string(flashKiB) + " KiB of flash";
}

}  // namespace q9
