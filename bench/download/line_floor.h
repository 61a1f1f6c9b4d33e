#pragma once
// The least time a phase of a Download can take on the hardware, whatever the host and the
// flash tool do: every byte of the phase on the line at its speed, the MCU flash's own
// programming time, and one USB adapter turnaround for every answer the host has to wait
// for before it may go on. Erase times, chip programming and the reset pulses and pauses
// are left out: they are what a faster implementation could hide or the hardware needs,
// not what the line has to carry.
#include <cstdint>

namespace q9::bench {

// 8E1 at 256000 bit/s: start, 8 data, parity, stop.
inline constexpr double kBootloaderByteSeconds = 11.0 / 256000.0;
// 8N1 at 460800 bit/s.
inline constexpr double kFlashToolByteSeconds = 10.0 / 460800.0;
// STM32F1 half-word programming, typical.
inline constexpr double kHalfWordSeconds = 52.5e-6;
inline constexpr uint32_t kWriteMemoryBytes = 256;  // the most one Write Memory carries
inline constexpr uint32_t kQ9BlockBytes = 1024;

struct PhaseFloor {
  double lineSeconds = 0;
  double programSeconds = 0;
  double turnaroundSeconds = 0;
  double Total() const { return lineSeconds + programSeconds + turnaroundSeconds; }
};

// An image written through the ROM bootloader in 256-byte Write Memory blocks. Each block
// is 31 CE, an address frame of five bytes, the count byte, the data (the last block
// rounded up to whole words) and its checksum, and three ACKs come back: one turnaround
// each. The probe, the erase and Go are not counted.
inline PhaseFloor BootloaderImageFloor(uint32_t length, double turnaroundSeconds) {
  const uint64_t dataBytes = (uint64_t{length} + 3) / 4 * 4;
  const uint64_t blocks = (uint64_t{length} + kWriteMemoryBytes - 1) / kWriteMemoryBytes;
  constexpr uint64_t kFrameBytes = 2 + 5 + 1 + 1;
  constexpr uint64_t kAcksPerBlock = 3;
  PhaseFloor floor;
  const uint64_t lineBytes = dataBytes + blocks * (kFrameBytes + kAcksPerBlock);
  floor.lineSeconds = static_cast<double>(lineBytes) * kBootloaderByteSeconds;
  floor.programSeconds = static_cast<double>(dataBytes / 2) * kHalfWordSeconds;
  floor.turnaroundSeconds = static_cast<double>(blocks * kAcksPerBlock) * turnaroundSeconds;
  return floor;
}

// The image read back (--verify) in pieces of up to 256 bytes: 11 EE, an address frame of
// five bytes and the count's two go out; an ACK after each of the three parts comes back,
// the last one followed by the data. Three turnarounds a piece.
inline PhaseFloor ReadBackFloor(uint32_t length, double turnaroundSeconds) {
  const uint64_t pieces = (uint64_t{length} + kWriteMemoryBytes - 1) / kWriteMemoryBytes;
  constexpr uint64_t kSentPerPiece = 2 + 5 + 2;
  constexpr uint64_t kAnswersPerPiece = 3;
  PhaseFloor floor;
  const uint64_t lineBytes = length + pieces * (kSentPerPiece + kAnswersPerPiece);
  floor.lineSeconds = static_cast<double>(lineBytes) * kBootloaderByteSeconds;
  floor.turnaroundSeconds = static_cast<double>(pieces * kAnswersPerPiece) * turnaroundSeconds;
  return floor;
}

// `bytes` on the flash tool's line, and `answers` the host waits for among them.
inline PhaseFloor FlashToolFloor(uint64_t bytes, uint64_t answers, double turnaroundSeconds) {
  PhaseFloor floor;
  floor.lineSeconds = static_cast<double>(bytes) * kFlashToolByteSeconds;
  floor.turnaroundSeconds = static_cast<double>(answers) * turnaroundSeconds;
  return floor;
}

// Probe and its answer, StartDownload and DownloadReady.
inline PhaseFloor ConnectionFloor(double turnaroundSeconds) {
  return FlashToolFloor(4, 2, turnaroundSeconds);
}

// The 1024-byte header and EraseDone.
inline PhaseFloor EraseFloor(double turnaroundSeconds) {
  return FlashToolFloor(kQ9BlockBytes + 1, 1, turnaroundSeconds);
}

// Every 1024-byte block of the transfer and its BlockDone.
inline PhaseFloor BlocksFloor(uint32_t transferLength, double turnaroundSeconds) {
  const uint64_t blocks = (uint64_t{transferLength} + kQ9BlockBytes - 1) / kQ9BlockBytes;
  return FlashToolFloor(blocks * (kQ9BlockBytes + 1), blocks, turnaroundSeconds);
}

// VerifyReport: its code and nine 16-bit sums.
inline PhaseFloor VerifyReportFloor(double turnaroundSeconds) {
  return FlashToolFloor(1 + 18, 1, turnaroundSeconds);
}

}  // namespace q9::bench
