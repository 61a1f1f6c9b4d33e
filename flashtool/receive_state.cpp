#include "flashtool/receive_state.h"

namespace ft {

uint8_t RxBuffers[2][kRxBufferSize];
volatile uint8_t RxFill;
volatile uint32_t RxIndex;
volatile uint8_t RxBlockReady;
volatile uint8_t RxLastByte;
volatile uint8_t RxMode;
volatile uint32_t RxSum;

namespace {

namespace ftp = q9::ftp;

// Block size of each receive mode, in RxModeKind order.
constexpr uint16_t kBlockSizes[] = {kRxBufferSize, kRxBufferSize, 64, kRxBufferSize, 4, 8, 0};

struct Answer {
  uint8_t command;
  uint8_t reply;
};
constexpr Answer kAnswers[] = {
    {ftp::kProbe, ftp::kProbeReply},
    {ftp::kProbe2, ftp::kProbe2Reply},
    {ftp::kProbe3, ftp::kProbe3Reply},
};

// A mode byte counts only right after its opener.
struct ModeEntry {
  uint8_t command;
  uint8_t opener;
  uint8_t mode;
};
constexpr ModeEntry kModeEntries[] = {
    {ftp::kStartDownload, ftp::kProbe, kDownload}, {ftp::kMode64, ftp::kProbe, kBlocks64},
    {ftp::kMode1024, ftp::kProbe, kBlocks1024},    {ftp::kMode4, ftp::kProbe3, kBlocks4},
    {ftp::kMode8A, ftp::kProbe2, kBlocks8},        {ftp::kMode8B, ftp::kProbe2, kBlocks8},
    {ftp::kModeDrop, ftp::kProbe2, kDropBytes},
};

void StoreData(uint8_t b) {
  const uint32_t blockSize = kBlockSizes[RxMode];
  if (blockSize == 0) return;  // the dropping mode
  uint32_t index = RxIndex;
  const uint32_t fill = RxFill & 1;
  RxBuffers[fill][index % kRxBufferSize] = b;  // neither index ever leaves its buffer
  RxSum = RxSum + b;
  if (++index >= blockSize) {
    index = 0;
    if (RxMode == kDownload) RxFill = static_cast<uint8_t>(fill ^ 1);
    RxBlockReady = 1;
  }
  RxIndex = index;
}

void Enter(uint8_t mode) {
  if (mode != kDropBytes) RxIndex = 0;
  RxFill = 0;
  if (mode < kBlocks8) RxBlockReady = 0;  // the 8-byte modes keep the flag as it was
  RxMode = mode;
}

int Command(uint8_t b, uint8_t last) {
  for (const Answer& a : kAnswers) {
    if (b == a.command) return a.reply;
  }
  for (const ModeEntry& e : kModeEntries) {
    if (b == e.command && last == e.opener) Enter(e.mode);
  }
  return -1;
}

}  // namespace

void RxReset() { RxMode = kCommandState; }

int RxTake(uint8_t b) {
  int answer = -1;
  if (RxMode != kCommandState) {
    StoreData(b);
  } else {
    answer = Command(b, RxLastByte);
  }
  RxLastByte = b;
  return answer;
}

}  // namespace ft
