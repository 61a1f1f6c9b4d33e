#pragma once
// What the ROM bootloader tells of the MCU (its version, command list, product ID and flash
// size), whether that is the bootloader of a Q9 machine's MCU at all, and whether an image
// fits the flash it reports. A peer that acknowledges every byte, echoes, or answers only the
// sync must never be taken for the machine.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "serial/bootloader_link.h"
#include "serial/download_checks.h"

namespace q9 {

// The unique ID as 24 hex digits in address order ("513900013233..."), as records and file
// names carry it.
std::string UniqueIdText(const McuUniqueId& id);
// Bytes as two upper-case hex digits each, in order, without separators.
std::string HexDigits(std::span<const uint8_t> bytes);

struct BootloaderIdentity {
  bool answeredGet = false;  // Get answered ACK, a count, the version and the list, ACK
  uint8_t version = 0;
  std::vector<uint8_t> commands;
  std::optional<uint16_t> productId;
  std::optional<uint32_t> flashKiB;  // none: the register's read was refused or not answered
  std::optional<McuUniqueId> uniqueId;  // none: refused (read protection) or not answered
};

// The words every refusal of an unknown peer carries.
inline constexpr const char* kNotQ9Bootloader = "this is not the bootloader of a Q9 machine's MCU";

// Empty when the identity is one an STM32F1/GD32F1 bootloader gives; otherwise what gives
// the peer away ("bootloader version 0x79, where 0x10 to 0x3F is an F1's").
std::string UnrecognisedBootloader(const BootloaderIdentity& identity);

// The message box for such a peer: what it is not, and the next step.
std::string NotQ9BootloaderMessage();

// Fills answeredGet, version and commands from a Get reply in `link`'s buffer.
void TakeGetReply(const BootloaderLink& link, BootloaderIdentity& identity);
// Fills productId from a Get ID reply in `link`'s buffer.
void TakeGetIdReply(const BootloaderLink& link, BootloaderIdentity& identity);
// Where the Get ID reply in `link`'s buffer was not whole (a slow machine's answer cut by the
// read's bound, a damaged byte) or names a product no F1 gives (the reply has no checksum: a
// flipped bit makes one), lets the rest of it in, drops it and asks again, twice at most: a
// bootloader is not judged by one late or damaged answer. Leaves the last reply in the buffer.
void AskProductIdAgainIfLost(BootloaderLink& link, BootloaderIdentity& identity);

// The flash size register (KiB) read with Read Memory, at the F1's address or, for the F4
// product IDs, the F4's. None when a part of the read is refused or does not come: the
// bootloader is then waiting for its next command.
std::optional<uint32_t> ReadFlashKiB(BootloaderLink& link, std::optional<uint16_t> productId);

// The unique ID with Read Memory, at the F1's address or, for the F4 product IDs, the F4's.
// None when a part of the read is refused or does not come, or when the register reads as
// erased; the bootloader is then waiting for its next command.
std::optional<McuUniqueId> ReadUniqueId(BootloaderLink& link, std::optional<uint16_t> productId);
// Takes a unique ID from a Read Memory reply of 12 bytes in `link`'s buffer (ACK first).
std::optional<McuUniqueId> TakeUniqueIdReply(const BootloaderLink& link);

struct PhaseContext;
// Notes the unit `identity` names in the Download's findings, where the Download keeps them
// and has none yet: the first phase to meet the MCU names the unit for the record.
void NoteUnit(PhaseContext& ctx, const BootloaderIdentity& identity);

// Empty when `bytes` fit `flashKiB`; otherwise "fw.bin is 525312 bytes; this STM32 has
// 512 KiB of flash". The family is named by the bootloader's version (GD32's are 1.x), not
// by the Download's chip kind, which takes an STM32F1's 2.2 for a GD32.
std::string DoesNotFit(const std::string& name, size_t bytes, uint32_t flashKiB, uint8_t bootloaderVersion);

}  // namespace q9
