#pragma once
// The texts of the message boxes that loading and saving firmware files can show.
#include <cstdint>
#include <cstdio>
#include <string>

namespace q9::messages {

inline constexpr const char* kErrorOpeningFile = "Error opening file";
inline constexpr const char* kChecksumError = "Checksum Error reading Hexfile";
inline constexpr const char* kErrorStbFile = "Error STB file";
inline constexpr const char* kHexOrRomNotFound = "HEX or ROM file not found!";

// Refusals of input that cannot fit a 4 MiB image.
inline constexpr const char* kFileTooLarge = "File too large: more than 4 MiB";
inline constexpr const char* kHexRecordBeyondImage = "Hex record beyond 4 MiB image";
inline constexpr const char* kHexFileTooLarge = "Hex file too large: more than 64 MiB";

// A data record for memory other than the MCU's flash (RAM, option bytes, ...).
inline std::string HexRecordOutsideFlash(uint32_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "Hex record at 0x%08X is outside the MCU flash",
                static_cast<unsigned>(address));
  return text;
}

// A HEX file read to its end without an end-of-file record: it may have been cut short.
inline std::string HexWithoutEndOfFile(const std::string& name) {
  return name + " has no end-of-file record: the file may be cut short";
}

// Two data records of one HEX file that give one byte of the MCU's flash different values.
inline std::string HexGivesTwoValues(const std::string& name, uint32_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
  return name + " gives " + text + " two values";
}

// A linker's output given where the MCU image belongs: its headers would be written as code.
inline constexpr const char* kElfFile =
    "This is an ELF file, not an MCU image!\n\n"
    "Convert it first: objcopy -O binary (BIN) or objcopy -O ihex (HEX).";

// A container that was opened but could not be written whole (disk full, device error).
inline constexpr const char* kErrorWritingFile = "Error writing file";

}  // namespace q9::messages
