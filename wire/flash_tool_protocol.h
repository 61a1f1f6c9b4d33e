/* The byte protocol between the updater (host) and the flash tool (device).
 * Included by both sides: keep it plain C-compatible C++ with no library headers. */
#ifndef Q9_WIRE_FLASH_TOOL_PROTOCOL_H
#define Q9_WIRE_FLASH_TOOL_PROTOCOL_H

namespace q9::ftp {

/* Line: 460800 baud, 8N1. */
constexpr unsigned long kBaud = 460800UL;

/* Host to device. */
constexpr unsigned char kProbe = 0xE5;          /* answered at once with kProbeReply */
constexpr unsigned char kStartDownload = 0xC7;  /* only right after kProbe */

/* Device to host. */
constexpr unsigned char kProbeReply = 0xE6;
constexpr unsigned char kDownloadReady = 0xC8;
constexpr unsigned char kEraseDone = 0x87;
constexpr unsigned char kBlockDone = 0xE9;
constexpr unsigned char kVerifyReport = 0x88;   /* followed by nine 16-bit sums, low byte first */

/* Commands the device accepts but nothing serves; a host never sends them. */
constexpr unsigned char kProbe2 = 0xE1;         /* answered with kProbe2Reply */
constexpr unsigned char kProbe2Reply = 0xE2;
constexpr unsigned char kProbe3 = 0xEB;         /* answered with kProbe3Reply */
constexpr unsigned char kProbe3Reply = 0xEC;
constexpr unsigned char kMode64 = 0xE7;         /* after kProbe: 64-byte blocks */
constexpr unsigned char kMode1024 = 0xD7;       /* after kProbe: 1024-byte blocks */
constexpr unsigned char kModeDrop = 0xE3;       /* after kProbe2: bytes dropped */
constexpr unsigned char kMode8A = 0xD3;         /* after kProbe2: 8-byte blocks */
constexpr unsigned char kMode8B = 0xC3;         /* after kProbe2: 8-byte blocks */
constexpr unsigned char kMode4 = 0xED;          /* after kProbe3: 4-byte blocks */

constexpr unsigned kBlockSize = 1024;           /* header and data blocks */
constexpr unsigned kHeaderStartOffset = 0;      /* big-endian StartAddress */
constexpr unsigned kHeaderLengthOffset = 4;     /* big-endian ImageLength */
constexpr unsigned kChipPositions = 9;
constexpr unsigned kVerifyReportSize = 1 + 2 * kChipPositions;  /* 19 */
constexpr unsigned kSectorSize = 4096;

/* What the report gives for a position where no chip answered its identification: 0, except
 * for an image whose own sum is 0, where a 0 would read as a match; there it is 0xFFFF. Both
 * sides know the image's sum, so the host reads this value as "not found". */
constexpr unsigned short AbsentChipSum(unsigned short imageSum) {
  return imageSum == 0 ? 0xFFFF : 0;
}

}  // namespace q9::ftp

#endif
