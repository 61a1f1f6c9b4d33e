/* The fast link between the updater (host) and its own flash tool (device): framed messages
 * with a CRC-32 each, a baud switch confirmed by a round trip, blocks acknowledged while two
 * are in flight, erased blocks skipped, and a report that says per chip position whether a
 * chip answered and whether it holds the image. The host asks for it after the original
 * probe; a flash tool that does not answer is served by the original protocol
 * (wire/flash_tool_protocol.h), which the device keeps byte for byte.
 * Included by both sides: keep it plain C-compatible C++ with no library headers. */
#ifndef Q9_WIRE_FAST_LINK_PROTOCOL_H
#define Q9_WIRE_FAST_LINK_PROTOCOL_H

namespace q9::fast {

using u8 = unsigned char;
using u32 = unsigned int;
static_assert(sizeof(u32) == 4, "u32 is four bytes on both sides");

/* Frame, both directions:
 *   [0] kSof  [1] kind  [2..3] sequence  [4..5] payload length  [6] kind ^ 0xFF  [7] kSof2
 *   payload (a multiple of 4 bytes, at most kMaxPayload), then the CRC (4 bytes).
 * Numbers are little-endian. The CRC is CRC-32/MPEG-2 (polynomial 0x04C11DB7, start
 * 0xFFFFFFFF, most significant bit first, no final XOR) over the header and payload taken as
 * little-endian 32-bit words: what the F1's CRC unit computes over the words as the MCU
 * loads them. */
constexpr u8 kSof = 0xA5;
constexpr u8 kSof2 = 0x5A;
constexpr unsigned kHeaderSize = 8;
constexpr unsigned kCrcSize = 4;
constexpr unsigned kBlockSize = 1024;
constexpr unsigned kMaxPayload = kBlockSize;
constexpr unsigned kMaxFrame = kHeaderSize + kMaxPayload + kCrcSize;

/* Host to device. */
constexpr u8 kQuery = 0x51;    /* payload none: answered by kAnswer */
constexpr u8 kSwitch = 0x42;   /* payload: rate (u32); answered by kSwitchOk or kRefused */
constexpr u8 kConfirm = 0x43;  /* at the new rate; payload: kConfirmPattern; echoed by kEcho */
constexpr u8 kBegin = 0x47;    /* payload: start, length (u32 each); kBeginOk, later kErased */
constexpr u8 kData = 0x44;     /* sequence: block number; payload: the block's 1024 bytes */
constexpr u8 kSkip = 0x53;     /* sequence: first block; payload: count (u32) of all-0xFF blocks */
constexpr u8 kEnd = 0x45;      /* payload: blocks (u32); kEndOk at once, kReport when verified */
constexpr u8 kBye = 0x59;      /* answered by kByeOk; the device is back at kBaseBaud */

/* Device to host; the sequence is the one of the frame answered. */
constexpr u8 kAnswer = 0x61;    /* payload: kAnswerSize bytes, below */
constexpr u8 kSwitchOk = 0x62;  /* payload: the rate the device now runs (u32) */
constexpr u8 kRefused = 0x6E;   /* payload: the kind refused (u32) */
constexpr u8 kEcho = 0x63;      /* payload: the kConfirm payload as received */
constexpr u8 kBeginOk = 0x67;   /* the range is taken; detection and erase follow */
constexpr u8 kErased = 0x65;    /* the range is erased; blocks may come */
constexpr u8 kAck = 0x6B;       /* payload: the next block expected (u32): all before it are in */
constexpr u8 kNak = 0x6D;       /* payload: the block to send again from (u32) */
constexpr u8 kEndOk = 0x66;     /* the last block is in; the report follows */
constexpr u8 kReport = 0x72;    /* payload: kReportSize bytes, below */
constexpr u8 kByeOk = 0x79;

/* The capability answer. */
constexpr unsigned kVersion = 1;
constexpr u32 kCapBaudSwitch = 1u << 0;
constexpr u32 kCapSkip = 1u << 1;
constexpr u32 kCapExactVerify = 1u << 2;
constexpr unsigned kAnswerVersionOffset = 0;   /* u32 */
constexpr unsigned kAnswerCapsOffset = 4;      /* u32 */
constexpr unsigned kAnswerClockOffset = 8;     /* u32: the bus clock of the USART, Hz */
constexpr unsigned kAnswerBufferOffset = 12;   /* u32: bytes the device holds unread */
constexpr unsigned kAnswerSize = 16;

/* Rates, fastest first. The device runs every rate that its bus clock divides to within
 * kRateTolerancePermille; the line starts, and falls back, at kBaseBaud. */
constexpr u32 kBaseBaud = 460800;
constexpr u32 kRates[] = {3000000, 2000000, 921600, 460800};
constexpr unsigned kRateCount = sizeof(kRates) / sizeof(kRates[0]);
constexpr u32 kRateTolerancePermille = 15;

/* The confirmation's test bytes: every bit level at every position, the protocol's own
 * bytes, and long runs of one level. Sent after kSyncPattern (outside any frame), which
 * gives the receiver's UART clean start bits to lock onto at the new rate. */
constexpr u8 kSyncPattern[] = {0x55, 0x55, 0x55, 0x55};
constexpr u8 kConfirmPattern[] = {0x00, 0xFF, 0x55, 0xAA, 0x0F, 0xF0, 0x80, 0x01,
                                  0xE5, 0xC7, 0xA5, 0x5A, 0x7E, 0x81, 0x00, 0xFF};

/* Bounds the device keeps on its own, in milliseconds of its clock. */
constexpr unsigned kConfirmWaitMs = 300;  /* after kSwitchOk: a kConfirm at the new rate */
constexpr unsigned kCommitWaitMs = 300;   /* after kEcho: the next frame at the new rate */
constexpr unsigned kSessionIdleMs = 2000; /* waiting for a command: back to the original state */
constexpr unsigned kFrameGapMs = 20;      /* a frame whose bytes stop coming is dropped */
constexpr unsigned kBlockSilenceMs = 10000; /* waiting for a block: the transfer is abandoned */

/* The report: per chip position 1..9 an entry of kReportEntrySize bytes, then the totals. */
constexpr unsigned kPositions = 9;
constexpr unsigned kReportEntrySize = 8;
constexpr unsigned kEntryStateOffset = 0;     /* one of the states below */
constexpr unsigned kEntryJedecOffset = 1;     /* maker, memory type, capacity as answered */
constexpr unsigned kEntryFirstBadOffset = 4;  /* u32: first block address that differs */
constexpr unsigned kReportTotalsOffset = kPositions * kReportEntrySize;
constexpr unsigned kTotalWrittenOffset = kReportTotalsOffset + 0;  /* u32: blocks written */
constexpr unsigned kTotalSkippedOffset = kReportTotalsOffset + 4;  /* u32: blocks blank-checked */
constexpr unsigned kTotalDamagedOffset = kReportTotalsOffset + 8;  /* u32: frames refused by CRC */
/* u32 each: the device's own core cycles for the erase, for the blocks (from kErased to the
 * last one), and for the checks that ended the transfer, so a real board can be timed. */
constexpr unsigned kEraseCyclesOffset = kReportTotalsOffset + 12;
constexpr unsigned kBlockCyclesOffset = kReportTotalsOffset + 16;
constexpr unsigned kCheckCyclesOffset = kReportTotalsOffset + 20;
constexpr unsigned kReportSize = kReportTotalsOffset + 24;
constexpr u32 kNoAddress = 0xFFFFFFFFu;

/* Reading the chips back (kCapRead). kChips detects the chips and leaves them selected for
 * reads until the link ends; each kRead reads one block from one position and compares it
 * with the same block of the other positions asked for. */
constexpr u32 kCapRead = 1u << 4;
constexpr u8 kChips = 0x54;      /* payload none: answered by kChipsFound */
constexpr u8 kRead = 0x52;       /* payload: address, position (0..8), positions to compare (u32 each) */
constexpr u8 kChipsFound = 0x69; /* payload: the report's entries; their JEDEC answers count */
constexpr u8 kReadData = 0x64;   /* payload: the block read; every position compared agrees */
constexpr u8 kReadBlank = 0x6A;  /* no payload: the block is all 0xFF; every position compared agrees */
constexpr u8 kReadDiffers = 0x68; /* payload: the positions compared whose block differs (u32) */
constexpr unsigned kChipsFoundSize = kReportTotalsOffset;

enum ChipState : u8 {
  kNoChip = 0,      /* nothing answered the JEDEC ID */
  kForeign = 1,     /* another maker's chip: left alone */
  kVerified = 2,    /* every byte of the range read back as the image */
  kDiffers = 3,     /* read back other bytes (first at the entry's address) */
  kTooSmall = 4,    /* the range does not fit the chip: left alone */
  kTimedOut = 5,    /* it stayed busy past the datasheet maximum */
  kNotWritten = 6,  /* the range lies outside the 24-bit address space: no chip was touched */
};

/* The MCU's own flash, written by the flash tool when it runs from RAM (kCapMcuFlash).
 * kMcuBegin: payload start (kMcuFlashStart), length in bytes, erase page size (1024 or 2048);
 *   answered by kMcuBeginOk at once, then the flash is erased (a mass erase, or where that is
 *   refused page by page from the vector table's) and kMcuErased follows, or kRefused for a
 *   range the tool does not take.
 * kMcuData: sequence: the block's place in the order of sending (0, 1, ...); payload: the
 *   block's 1024 bytes. Blocks go in the order 1, 2, ..., n - 1 and block 0 (the vector table)
 *   last, so that an image cut short never starts. Answered like kData: kAck with the next
 *   place expected, kNak with the place to send again from; block 0 is answered only once it
 *   is programmed, and only when every block before it was, its first word (the initial
 *   stack pointer) programmed last. Each half-word is read back as it is programmed.
 * kMcuEnd: payload: blocks (u32), and optionally the image's CRC (u32, as CrcWord over the
 *   blocks); answered by kMcuReport with the outcome, the first address that failed, and the
 *   CRC of every block as the flash now holds it. When the CRCs differ the tool erases the
 *   vector table's page again before it reports, so that the flash does not start. */
constexpr u32 kCapMcuFlash = 1u << 3;
constexpr u8 kMcuBegin = 0x4D;
constexpr u8 kMcuData = 0x4E;
constexpr u8 kMcuEnd = 0x4F;
constexpr u8 kMcuBeginOk = 0x70;
constexpr u8 kMcuErased = 0x71;
constexpr u8 kMcuReport = 0x74;
constexpr u32 kMcuFlashStart = 0x08000000u;
constexpr u32 kMcuFlashMax = 1024u * 1024u;
constexpr unsigned kMcuReportStatusOffset = 0;   /* u32: one of McuStatus */
constexpr unsigned kMcuReportAddressOffset = 4;  /* u32: first address that failed, or kNoAddress */
constexpr unsigned kMcuReportCrcOffset = 8;      /* u32 */
constexpr unsigned kMcuReportSize = 12;

enum McuStatus : u8 {
  kMcuWritten = 0,     /* every half-word programmed and read back */
  kMcuLocked = 1,      /* a write-protected page refused its erase or program */
  kMcuEraseFailed = 2, /* a page read back other than erased */
  kMcuProgramFailed = 3, /* a half-word was refused or read back other than written */
};

/* CRC-32/MPEG-2 of one little-endian word, as the CRC unit adds it. */
constexpr u32 CrcWord(u32 crc, u32 word) {
  crc ^= word;
  for (int bit = 0; bit < 32; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  return crc;
}
constexpr u32 kCrcStart = 0xFFFFFFFFu;

/* The capability query as it goes over the line: sequence kQuerySequence, no payload. The
 * original flash tool ignores every one of its bytes (none is a command byte, and none
 * follows the probe as a mode byte), so a host may send it to any flash tool. */
constexpr unsigned kQuerySequence = 0x2121;
constexpr unsigned kQuerySize = kHeaderSize + kCrcSize;
struct QueryFrame {
  u8 bytes[kQuerySize];
};
constexpr QueryFrame MakeQueryFrame() {
  QueryFrame q{{kSof, kQuery, kQuerySequence & 0xFF, kQuerySequence >> 8, 0, 0,
                static_cast<u8>(kQuery ^ 0xFF), kSof2, 0, 0, 0, 0}};
  u32 crc = kCrcStart;
  for (unsigned i = 0; i < kHeaderSize; i += 4)
    crc = CrcWord(crc, q.bytes[i] | u32{q.bytes[i + 1]} << 8 | u32{q.bytes[i + 2]} << 16 |
                           u32{q.bytes[i + 3]} << 24);
  for (unsigned i = 0; i < kCrcSize; ++i) q.bytes[kHeaderSize + i] = static_cast<u8>(crc >> (8 * i));
  return q;
}
constexpr QueryFrame kQueryFrame = MakeQueryFrame();

}  // namespace q9::fast

#endif
