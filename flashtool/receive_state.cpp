#include "flashtool/receive_state.h"

#include "wire/fast_link_protocol.h"

namespace ft {

alignas(4) uint8_t RxBuffers[2][kRxBufferSize];  // word-aligned: the fast link sends blocks read into them
volatile uint8_t RxFill;
volatile uint32_t RxIndex;
volatile uint8_t RxBlockReady;
volatile uint8_t RxLastByte;
volatile uint8_t RxMode;
volatile uint8_t RxQueryHeard;
volatile uint32_t RxSum;

namespace {

namespace ftp = q9::ftp;
namespace fast = q9::fast;

// The query passes through the original command table unseen: none of its bytes is a command,
// and its first byte, which follows the probe, is no mode byte.
constexpr bool QueryIsIgnoredByTheCommandTable() {
  for (unsigned i = 0; i < fast::kQuerySize; ++i) {
    const uint8_t b = fast::kQueryFrame.bytes[i];
    if (b == ftp::kProbe || b == ftp::kProbe2 || b == ftp::kProbe3) return false;
  }
  const uint8_t first = fast::kQueryFrame.bytes[0];
  return first != ftp::kStartDownload && first != ftp::kMode64 && first != ftp::kMode1024;
}
static_assert(QueryIsIgnoredByTheCommandTable());

uint8_t queryMatched;  // bytes of the query seen in order so far

void WatchForQuery(uint8_t b) {
  uint32_t next = queryMatched;
  if (b != fast::kQueryFrame.bytes[next]) next = 0;
  if (b == fast::kQueryFrame.bytes[next]) ++next;
  if (next == fast::kQuerySize) {
    RxQueryHeard = 1;
    next = 0;
  }
  queryMatched = static_cast<uint8_t>(next);
}

// Block size of each receive mode, in RxModeKind order.
constexpr uint16_t kBlockSizes[] = {kRxBufferSize, kRxBufferSize, 64, kRxBufferSize, 4, 8, 0};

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

// The three probes are answered at once; a mode byte counts only right after its opener.
// One switch, not a search: on the internal oscillator every byte of a back-to-back stream
// (the fast link's query) must be taken within one character time.
int Command(uint8_t b, uint8_t last) {
  switch (b) {
    case ftp::kProbe: return ftp::kProbeReply;
    case ftp::kProbe2: return ftp::kProbe2Reply;
    case ftp::kProbe3: return ftp::kProbe3Reply;
    case ftp::kStartDownload:
      if (last == ftp::kProbe) Enter(kDownload);
      break;
    case ftp::kMode64:
      if (last == ftp::kProbe) Enter(kBlocks64);
      break;
    case ftp::kMode1024:
      if (last == ftp::kProbe) Enter(kBlocks1024);
      break;
    case ftp::kMode4:
      if (last == ftp::kProbe3) Enter(kBlocks4);
      break;
    case ftp::kMode8A:
    case ftp::kMode8B:
      if (last == ftp::kProbe2) Enter(kBlocks8);
      break;
    case ftp::kModeDrop:
      if (last == ftp::kProbe2) Enter(kDropBytes);
      break;
    default:
      break;
  }
  return -1;
}

}  // namespace

void RxReset() { RxMode = kCommandState; }

void RxEnterDownload(uint8_t last) {
  Enter(kDownload);
  RxLastByte = last;
}

int RxTake(uint8_t b) {
  int answer = -1;
  if (RxMode != kCommandState) {
    StoreData(b);
  } else {
    answer = Command(b, RxLastByte);
    WatchForQuery(b);
  }
  RxLastByte = b;
  return answer;
}

}  // namespace ft
