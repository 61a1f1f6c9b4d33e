#pragma once
// The texts of the message boxes that loading and saving firmware files can show.
namespace q9::messages {

inline constexpr const char* kErrorOpeningFile = "Error opening file";
inline constexpr const char* kChecksumError = "Checksum Error reading Hexfile";
inline constexpr const char* kErrorStbFile = "Error STB file";
inline constexpr const char* kHexOrRomNotFound = "HEX or ROM file not found!";

// Refusals of input that cannot fit a 4 MiB image.
inline constexpr const char* kFileTooLarge = "File too large: more than 4 MiB";
inline constexpr const char* kHexRecordBeyondImage = "Hex record beyond 4 MiB image";

// A container that was opened but could not be written whole (disk full, device error).
inline constexpr const char* kErrorWritingFile = "Error writing file";

}  // namespace q9::messages
