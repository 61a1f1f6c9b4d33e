#include "flashtool/receive_state.h"

namespace ft {

uint8_t RxBuffer[kRxBufferSize];
volatile uint32_t RxIndex;
volatile uint8_t RxBlockReady;
volatile uint8_t RxLastByte;
volatile uint8_t RxMode;

namespace {

namespace ftp = q9::ftp;

uint32_t BlockSize(uint8_t mode) {
  switch (mode) {
    case kBlocks64: return 64;
    case kBlocks4: return 4;
    case kBlocks8: return 8;
    default: return kRxBufferSize;
  }
}

void StoreData(uint8_t b) {
  const uint8_t mode = RxMode;
  if (mode == kDropBytes) return;
  uint32_t index = RxIndex;
  RxBuffer[index % kRxBufferSize] = b;  // the index never leaves the buffer
  ++index;
  if (index >= BlockSize(mode)) {
    index = 0;
    RxBlockReady = 1;
  }
  RxIndex = index;
}

void Enter(uint8_t mode, bool clearReady) {
  RxIndex = 0;
  if (clearReady) RxBlockReady = 0;
  RxMode = mode;
}

int Command(uint8_t b, uint8_t last) {
  switch (b) {
    case ftp::kProbe: return ftp::kProbeReply;
    case ftp::kProbe2: return ftp::kProbe2Reply;
    case ftp::kProbe3: return ftp::kProbe3Reply;
    case ftp::kStartDownload:
      if (last == ftp::kProbe) Enter(kDownload, true);
      break;
    case ftp::kMode64:
      if (last == ftp::kProbe) Enter(kBlocks64, true);
      break;
    case ftp::kMode1024:
      if (last == ftp::kProbe) Enter(kBlocks1024, true);
      break;
    case ftp::kMode4:
      if (last == ftp::kProbe3) Enter(kBlocks4, true);
      break;
    case ftp::kMode8A:
    case ftp::kMode8B:
      if (last == ftp::kProbe2) Enter(kBlocks8, false);
      break;
    case ftp::kModeDrop:
      if (last == ftp::kProbe2) RxMode = kDropBytes;
      break;
    default: break;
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
