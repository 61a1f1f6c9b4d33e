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

// The fast link (wire/fast_link_protocol.h): frames of an 8-byte header, the payload and
// a 4-byte CRC. The host's bytes go at the link's rate with the adapter's bits a character
// (10, or more where it stretches its stop bits); the flash tool's at 10 bits. Blocks are
// pipelined, so only the last answer of a stream of them is waited for.
struct FastLine {
  uint32_t baud = 460800;        // the rate after the switch (460800 when none held)
  unsigned hostBitsPerChar = 10;  // as the adapter sends at that rate
  double turnaroundSeconds = 0;
};
inline constexpr uint32_t kFastBaseBaud = 460800;
inline constexpr uint64_t kFrameOverhead = 8 + 4;

// Bytes sent by the host and by the flash tool at the link's rate, and answers waited for.
inline PhaseFloor FastFloor(const FastLine& line, uint64_t hostBytes, uint64_t toolBytes, uint64_t answers) {
  PhaseFloor floor;
  floor.lineSeconds = static_cast<double>(hostBytes) * line.hostBitsPerChar / line.baud +
                      static_cast<double>(toolBytes) * 10.0 / line.baud;
  floor.turnaroundSeconds = static_cast<double>(answers) * line.turnaroundSeconds;
  return floor;
}

// At 460800: probe and its answer, the query and the answer (16 bytes), and when the rate
// changed the switch and its answer (4 bytes each); at the new rate the four sync bytes, the
// confirmation (16 bytes) and its echo.
inline PhaseFloor FastConnectionFloor(const FastLine& line) {
  const bool switched = line.baud != kFastBaseBaud;
  FastLine base = line;
  base.baud = kFastBaseBaud;
  base.hostBitsPerChar = 10;
  PhaseFloor floor = FastFloor(base, 1 + kFrameOverhead + (switched ? kFrameOverhead + 4 : 0),
                               1 + kFrameOverhead + 16 + (switched ? kFrameOverhead + 4 : 0),
                               switched ? 3 : 2);
  if (switched) {
    const PhaseFloor confirm = FastFloor(line, 4 + kFrameOverhead + 16, kFrameOverhead + 16, 1);
    floor.lineSeconds += confirm.lineSeconds;
    floor.turnaroundSeconds += confirm.turnaroundSeconds;
  }
  return floor;
}

// The range (8 bytes), its acceptance and the end of its erase.
inline PhaseFloor FastEraseFloor(const FastLine& line) {
  return FastFloor(line, kFrameOverhead + 8, 2 * kFrameOverhead, 2);
}

// Every block once: 1024 bytes for a written one, a 4-byte count for a run of skipped ones.
inline PhaseFloor FastBlocksFloor(const FastLine& line, uint64_t dataBlocks, uint64_t skipFrames) {
  return FastFloor(line, dataBlocks * (kFrameOverhead + 1024) + skipFrames * (kFrameOverhead + 4), 0, 1);
}

// The end (4 bytes), its answer and the report (96 bytes).
inline PhaseFloor FastReportFloor(const FastLine& line) {
  return FastFloor(line, kFrameOverhead + 4, 2 * kFrameOverhead + 96, 2);
}

// The flash tool loaded into RAM through the ROM bootloader: as an image written there, but
// RAM takes the bytes without programming time.
inline PhaseFloor RamLoadFloor(uint32_t length, double turnaroundSeconds) {
  PhaseFloor floor = BootloaderImageFloor(length, turnaroundSeconds);
  floor.programSeconds = 0;
  return floor;
}

// The MCU image written by the flash tool over the fast link: every block once (a frame of
// 1024 bytes) while the MCU programs every half-word; the two overlap, so the longer of them
// counts (its excess over the line is the program part). The range and the report (12
// bytes each way) and their answers, plus the last block's.
inline PhaseFloor FastMcuImageFloor(const FastLine& line, uint32_t length) {
  const uint64_t blocks = (uint64_t{length} + kQ9BlockBytes - 1) / kQ9BlockBytes;
  PhaseFloor floor = FastFloor(line, blocks * (kFrameOverhead + 1024) + 2 * (kFrameOverhead + 12),
                               2 * kFrameOverhead + kFrameOverhead + 12, 3);
  const double program = static_cast<double>((uint64_t{length} + 1) / 2) * kHalfWordSeconds;
  floor.programSeconds = program > floor.lineSeconds ? program - floor.lineSeconds : 0;
  return floor;
}

}  // namespace q9::bench
