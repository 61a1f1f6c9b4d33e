#include "flashlink/fast_read.h"

#include <algorithm>
#include <bit>
#include <deque>

#include "flashlink/verify_judgement.h"

namespace q9 {
namespace {

constexpr uint32_t kBlock = fast::kBlockSize;
// Requests in flight: the flash tool reads the next block while the last one is on the line.
constexpr size_t kWindow = 4;
// Without an answer for this long the requests in flight go again; the flash tool's work on
// one block (a read and a comparison, nine times slower without the crystal) stays well
// inside it.
constexpr uint32_t kResendMs = 1000;
// Nothing good from the flash tool for this long: it has stopped.
constexpr uint32_t kSilenceMs = 5000;
// A request sent this often without its answer ends the read: the line damages too much.
constexpr int kTriesPerRequest = 8;
// The flash tool leaves the link after fast::kSessionIdleMs without a request: every request
// that may go again goes again well before that.
static_assert(2 * kResendMs <= fast::kSessionIdleMs);
// Detection waits for a chip left busy by an earlier run, up to a block erase's limit (2.5 s):
// the request goes again every kResendMs meanwhile (the flash tool answers a repeat from what
// it found, without detecting again), and is given up after twice that limit and a margin.
constexpr int kChipsTries = 8;
constexpr int kWhole = -1;

uint32_t Elapsed(Clock& clock, uint32_t since) { return static_cast<uint32_t>(clock.TickMs() - since); }

struct Request {
  uint32_t block = 0;
  int position = kWhole;  // kWhole: the block of the lowest holder, compared with the others
  uint16_t sequence = 0;
  int tries = 0;
};

// The blocks of one address that the positions disagree on, gathered one by one.
struct Disagreement {
  uint16_t holders = 0;
  unsigned reference = 0;
  uint16_t differs = 0;
  std::map<unsigned, std::vector<uint8_t>> blocks;
  size_t awaited = 0;
};

class Reader {
 public:
  Reader(FastLinkSession& link, Clock& clock, const FoundChips& chips, uint32_t length,
         const std::function<void(int)>& progress)
      : link_(link), clock_(clock), chips_(chips), progress_(progress) {
    result_.length = length;
    result_.image.assign(length, 0xFF);
    blocks_ = length / kBlock;
    for (uint32_t b = 0; b < blocks_; ++b) pending_.push_back(Request{b});
    for (unsigned p = 0; p < 9; ++p)
      if (chips.Capacity(p) != 0) result_.read |= static_cast<uint16_t>(1u << p);
  }

  FastReadResult Run() {
    uint32_t lastGood = clock_.TickMs();
    uint32_t damagedSeen = link_.Damaged();
    while (done_ < blocks_) {
      if (link_.Stopped()) return End(FastReadResult::End::Stopped);
      while (!pending_.empty() && inFlight_.size() < kWindow) {
        Request r = pending_.front();
        pending_.pop_front();
        if (++r.tries > kTriesPerRequest) return End(FastReadResult::End::Damaged);
        r.sequence = link_.NextSequence();
        link_.Send(Encode(r));
        inFlight_.push_back(r);
      }
      const auto reply = link_.Receive(kResendMs);
      if (!reply) {
        // Damaged answers are still answers: the flash tool is there, the line is bad.
        if (link_.Damaged() != damagedSeen) lastGood = clock_.TickMs();
        damagedSeen = link_.Damaged();
        if (link_.Over() || Elapsed(clock_, lastGood) > kSilenceMs) return End(FastReadResult::End::Silent);
        ResendFrom(inFlight_.end());
        continue;
      }
      const auto answered = std::find_if(inFlight_.begin(), inFlight_.end(),
                                          [&](const Request& r) { return r.sequence == reply->sequence; });
      if (answered == inFlight_.end()) continue;  // a late answer to a request sent again
      // Answers come in the order asked: those before this one were lost on the way.
      ResendFrom(answered);
      const Request request = inFlight_.front();
      inFlight_.pop_front();
      lastGood = clock_.TickMs();
      if (reply->kind == fast::kRefused) {
        result_.refusedAt = request.block * kBlock;
        return End(FastReadResult::End::Refused);
      }
      if (!Take(request, *reply)) pending_.push_front(request);
    }
    return End(FastReadResult::End::Read);
  }

 private:
  uint16_t HoldersOf(uint32_t block) const {
    uint16_t holders = 0;
    for (unsigned p = 0; p < 9; ++p)
      if (chips_.Capacity(p) >= (block + 1) * kBlock) holders |= static_cast<uint16_t>(1u << p);
    return holders;
  }

  std::vector<uint8_t> Encode(const Request& r) const {
    const uint16_t holders = HoldersOf(r.block);
    const uint32_t position =
        r.position == kWhole ? static_cast<uint32_t>(std::countr_zero(holders)) : static_cast<uint32_t>(r.position);
    const uint32_t compare = r.position == kWhole ? holders & ~(1u << position) : 0;
    const uint32_t words[3] = {r.block * kBlock, position, compare};
    uint8_t payload[12];
    for (unsigned i = 0; i < 12; ++i) payload[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return fast::EncodeFrame(fast::kRead, r.sequence, payload);
  }

  // The requests in flight before `until` go again, first.
  void ResendFrom(std::deque<Request>::iterator until) {
    if (until == inFlight_.begin()) return;
    pending_.insert(pending_.begin(), inFlight_.begin(), until);
    inFlight_.erase(inFlight_.begin(), until);
    ++result_.resent;
  }

  // False when the answer is not one this request can have: it is asked again.
  bool Take(const Request& r, const fast::LinkFrame& reply) {
    const bool data = reply.kind == fast::kReadData && reply.payload.size() == kBlock;
    const bool blank = reply.kind == fast::kReadBlank;
    std::vector<uint8_t> block;
    if (data) block = reply.payload;
    if (blank) block.assign(kBlock, 0xFF);
    if (r.position == kWhole) {
      if (data || blank) {
        if (blank) ++result_.blankBlocks;
        Settle(r.block, block);
        return true;
      }
      const uint16_t holders = HoldersOf(r.block);
      const auto differs = static_cast<uint16_t>(reply.Word(0) & holders);
      if (reply.kind != fast::kReadDiffers || differs == 0) return false;
      Disagreement& d = disagreements_[r.block];
      d = Disagreement{holders, static_cast<unsigned>(std::countr_zero(holders)), differs, {}, 0};
      const uint16_t asked = differs | static_cast<uint16_t>(1u << d.reference);
      for (unsigned p = 9; p-- > 0;)
        if (asked & (1u << p)) pending_.push_front(Request{r.block, static_cast<int>(p)});
      d.awaited = static_cast<size_t>(std::popcount(asked));
      return true;
    }
    if (!data && !blank) return false;
    auto found = disagreements_.find(r.block);
    if (found == disagreements_.end()) return true;
    Disagreement& d = found->second;
    if (!d.blocks.emplace(static_cast<unsigned>(r.position), std::move(block)).second) return true;
    if (--d.awaited == 0) {
      Judge(r.block, d);
      disagreements_.erase(found);
    }
    return true;
  }

  // The block most holders read goes to the image; the others keep their own.
  void Judge(uint32_t block, const Disagreement& d) {
    auto blockOf = [&](unsigned p) -> const std::vector<uint8_t>& {
      const auto own = d.blocks.find(p);
      return own != d.blocks.end() ? own->second : d.blocks.at(d.reference);
    };
    unsigned best = d.reference;
    int bestCount = -1;
    for (unsigned p = 0; p < 9; ++p) {
      if (!(d.holders & (1u << p))) continue;
      int count = 0;
      for (unsigned q = 0; q < 9; ++q)
        if ((d.holders & (1u << q)) && blockOf(q) == blockOf(p)) ++count;
      if (count > bestCount) best = p, bestCount = count;
    }
    const std::vector<uint8_t> chosen = blockOf(best);
    for (unsigned p = 0; p < 9; ++p) {
      if (!(d.holders & (1u << p)) || blockOf(p) == chosen) continue;
      result_.ownBlocks[p][block * kBlock] = blockOf(p);
      result_.differing |= static_cast<uint16_t>(1u << p);
    }
    Settle(block, chosen);
  }

  void Settle(uint32_t block, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), result_.image.begin() + block * kBlock);
    ++done_;
    if (progress_) progress_(static_cast<int>(uint64_t{done_} * 100 / blocks_));
  }

  FastReadResult End(FastReadResult::End end) {
    result_.end = end;
    if (end != FastReadResult::End::Read) {
      // Nothing read in part is handed on as if it were the flash.
      result_.image.clear();
      for (auto& own : result_.ownBlocks) own.clear();
    }
    return std::move(result_);
  }

  FastLinkSession& link_;
  Clock& clock_;
  const FoundChips& chips_;
  const std::function<void(int)>& progress_;
  FastReadResult result_;
  uint32_t blocks_ = 0, done_ = 0;
  std::deque<Request> pending_, inFlight_;
  std::map<uint32_t, Disagreement> disagreements_;
};

}  // namespace

uint32_t FoundChips::Capacity(unsigned position) const {
  if (position >= 9 || !(answering & (1u << position)) || (unreadable & (1u << position))) return 0;
  const uint8_t code = jedec[position][2];
  return code >= 0x18 ? kChipAddressSpace : 1u << code;
}

uint32_t FoundChips::Largest() const {
  uint32_t largest = 0;
  for (unsigned p = 0; p < 9; ++p) largest = std::max(largest, Capacity(p));
  return largest;
}

uint16_t SilentPositions(const FoundChips& chips) {
  if (chips.answering == 0) return 0;  // said on its own: no chip to read
  return static_cast<uint16_t>(CompleteBoardHolding(chips.answering) & ~chips.answering);
}

std::optional<FoundChips> FindChips(FastLinkSession& link) {
  const uint16_t sequence = link.NextSequence();
  const auto reply =
      link.Request(fast::EncodeFrame(fast::kChips, sequence), fast::kChipsFound, sequence, kResendMs, kChipsTries);
  if (!reply || reply->payload.size() < fast::kChipsFoundSize) return std::nullopt;
  FoundChips chips;
  for (unsigned p = 0; p < 9; ++p) {
    auto& id = chips.jedec[p];
    for (unsigned j = 0; j < 3; ++j) id[j] = reply->payload[p * fast::kReportEntrySize + fast::kEntryJedecOffset + j];
    const bool silent = id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF;
    const bool zeros = id[0] == 0 && id[1] == 0 && id[2] == 0;
    if (silent || zeros) continue;
    chips.answering |= static_cast<uint16_t>(1u << p);
    // Below 1 KiB a code is no capacity; from 0x18 up every code means the whole 16 MiB.
    if (id[2] < 0x0A) chips.unreadable |= static_cast<uint16_t>(1u << p);
  }
  return chips;
}

std::vector<uint8_t> FastReadResult::PositionImage(unsigned position, uint32_t capacity) const {
  std::vector<uint8_t> bytes(image.begin(), image.begin() + std::min<size_t>(capacity, image.size()));
  if (position < ownBlocks.size())
    for (const auto& [address, block] : ownBlocks[position])
      if (address + block.size() <= bytes.size()) std::copy(block.begin(), block.end(), bytes.begin() + address);
  return bytes;
}

FastReadResult FastRead(FastLinkSession& link, Clock& clock, const FoundChips& chips, uint32_t length,
                        const std::function<void(int)>& progress) {
  length = std::min(length, kChipAddressSpace) / kBlock * kBlock;
  if (chips.Largest() == 0 || length == 0) {
    FastReadResult none;
    none.end = FastReadResult::End::Read;
    return none;
  }
  // Nothing past the largest chip is asked for: no position holds it.
  length = std::min(length, chips.Largest());
  return Reader(link, clock, chips, length, progress).Run();
}

}  // namespace q9
