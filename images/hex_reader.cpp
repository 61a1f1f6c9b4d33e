#include "images/hex_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "images/file_bytes.h"
#include "images/messages.h"

namespace q9 {
namespace {

constexpr std::array<int8_t, 256> MakeHexDigitTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  return table;
}
constexpr std::array<int8_t, 256> kHexDigit = MakeHexDigitTable();

// The value of the two hex digits at text[0], text[1], or -1 when either is not a digit.
inline int HexByte(const char* text) {
  const int high = kHexDigit[static_cast<unsigned char>(text[0])];
  const int low = kHexDigit[static_cast<unsigned char>(text[1])];
  return (high | low) < 0 ? -1 : (high << 4) | low;
}

constexpr uint8_t kDataRecord = 0;
constexpr uint8_t kEndOfFile = 1;
constexpr uint8_t kExtendedSegmentAddress = 2;
constexpr uint8_t kExtendedLinearAddress = 4;

// The MCU's flash is linked at 0x08000000; files linked from zero are taken as well. Any
// other highest address byte (RAM at 0x20000000, system memory and option bytes at
// 0x1FFFxxxx) is not the MCU's flash and has no place in McuImage.
constexpr uint32_t kMcuFlashBase = 0x08000000;  // where image offset 0 is written

constexpr bool InFlashWindow(uint32_t address) {
  const uint32_t highestByte = address >> 24;
  return highestByte == 0x08 || highestByte == 0x00;
}

// Calls f(word, mask) for the words of a bitmap that hold bits first .. first + n - 1, with
// the mask of those bits in each.
template <typename F>
void ForEachBitWord(size_t first, size_t n, F f) {
  for (size_t bit = first, end = first + n; bit < end;) {
    const size_t shift = bit % 64;
    const size_t count = std::min<size_t>(64 - shift, end - bit);
    const uint64_t ones = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    f(bit / 64, ones << shift);
    bit += count;
  }
}

int StopWith(Ui& ui, const std::string& message) {
  ui.ShowMessage(message);
  return 0;
}

}  // namespace

int ParseHexRecord(std::string_view line, std::span<uint8_t> image, HexReadState& state, Ui& ui) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return 1;
  const char* fields = line.data() + colon + 1;
  const size_t available = line.size() - colon - 1;

  // Header: byte count, address high, address low, type; each two hex digits.
  if (available < 8) return StopWith(ui, messages::kChecksumError);
  const int count = HexByte(fields);
  const int addressHigh = HexByte(fields + 2);
  const int addressLow = HexByte(fields + 4);
  const int type = HexByte(fields + 6);
  if ((count | addressHigh | addressLow | type) < 0) return StopWith(ui, messages::kChecksumError);

  const auto n = static_cast<size_t>(count);
  if (available < 8 + 2 * n + 2) return StopWith(ui, messages::kChecksumError);

  std::array<uint8_t, 255> data;
  unsigned sum = static_cast<unsigned>(count + addressHigh + addressLow + type);
  bool digitsValid = true;
  const char* text = fields + 8;
  for (size_t i = 0; i < n; ++i, text += 2) {
    const int value = HexByte(text);
    digitsValid &= value >= 0;
    data[i] = static_cast<uint8_t>(value);
    sum += static_cast<unsigned>(value);
  }
  const int checksum = HexByte(text);
  if (!digitsValid || checksum < 0) return StopWith(ui, messages::kChecksumError);
  if (((256 - (sum & 0xFF)) & 0xFF) != static_cast<unsigned>(checksum))
    return StopWith(ui, messages::kChecksumError);

  if (type == kDataRecord) {
    if (n == 0) return 1;  // no byte to place: neither the image nor its length changes
    // The base of the last extended address record plus the record's own 16-bit address.
    const uint32_t address = state.HexBase + static_cast<uint32_t>(addressHigh * 256 + addressLow);
    if (!InFlashWindow(address)) return StopWith(ui, messages::HexRecordOutsideFlash(address));
    // Dropping the highest byte maps 0x08000000 to offset 0.
    const size_t offset = address & 0x00FFFFFFu;
    if (offset + n > image.size()) return StopWith(ui, messages::kHexRecordBeyondImage);
    // A byte given twice must be given the same value both times: records at 0x00xxxxxx and
    // 0x08xxxxxx land on the same offsets, and one would silently overwrite the other.
    if (state.written.empty()) state.written.assign(image.size() / 64 + 1, 0);
    bool conflict = false;
    size_t at = 0;
    ForEachBitWord(offset, n, [&](size_t word, uint64_t mask) {
      for (uint64_t twice = state.written[word] & mask; twice != 0 && !conflict; twice &= twice - 1) {
        at = word * 64 + static_cast<size_t>(std::countr_zero(twice));
        conflict = image[at] != data[at - offset];
      }
    });
    if (conflict) return StopWith(ui, messages::HexGivesTwoValues(state.name, kMcuFlashBase + static_cast<uint32_t>(at)));
    ForEachBitWord(offset, n, [&](size_t word, uint64_t mask) { state.written[word] |= mask; });
    std::memcpy(image.data() + offset, data.data(), n);
    if (offset + n > state.HexEnd) state.HexEnd = static_cast<uint32_t>(offset + n);
  } else if (type == kEndOfFile) {
    state.sawEndOfFile = true;
  } else if (type == kExtendedLinearAddress || type == kExtendedSegmentAddress) {
    if (n < 2) return StopWith(ui, messages::kChecksumError);
    const uint32_t value = uint32_t{data[0]} << 8 | data[1];
    // Linear: the upper 16 address bits. Segment: a paragraph number, 16 bytes each.
    state.HexBase = type == kExtendedLinearAddress ? value << 16 : value << 4;
  }
  // Every other type changes nothing; the reading goes on after an end-of-file record too.
  return 1;
}

HexTextReader::HexTextReader(std::span<uint8_t> image, Ui& ui, std::string name)
    : image_(image), ui_(ui) {
  state_.name = std::move(name);
}

void HexTextReader::ParseLine(std::string_view line) {
  touched_ = true;
  if (ParseHexRecord(line, image_, state_, ui_) == 0) stopped_ = true;
}

bool HexTextReader::Feed(std::string_view piece) {
  // Every '\n' and every '\r' ends a line, so "\r\n" leaves an empty line between the
  // two, which is skipped like any line without a record.
  size_t start = 0;
  while (!stopped_ && start < piece.size()) {
    const char* begin = piece.data() + start;
    const size_t rest = piece.size() - start;
    const void* lf = std::memchr(begin, '\n', rest);
    const size_t toLf = lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : rest;
    const void* cr = std::memchr(begin, '\r', toLf);
    const size_t length = cr ? static_cast<size_t>(static_cast<const char*>(cr) - begin) : toLf;
    if (length == rest) {  // no line end in what is left: the line goes on in the next piece
      partial_.append(begin, length);
      break;
    }
    if (partial_.empty()) {
      ParseLine({begin, length});
    } else {
      partial_.append(begin, length);
      ParseLine(partial_);
      partial_.clear();
    }
    start += length + 1;
  }
  return !stopped_;
}

HexReadOutcome HexTextReader::Finish() {
  if (!stopped_ && !partial_.empty()) ParseLine(partial_);
  partial_.clear();
  if (!stopped_ && !state_.sawEndOfFile) {
    ui_.ShowMessage(messages::HexWithoutEndOfFile(state_.name));
    stopped_ = true;
  }
  return {state_.HexEnd, stopped_};
}

HexReadOutcome ReadHexText(std::string_view text, std::span<uint8_t> image, Ui& ui, std::string name) {
  HexTextReader reader(image, ui, std::move(name));
  reader.Feed(text);
  return reader.Finish();
}

bool LoadHexFile(ImageStore& store, Ui& ui) {
  HexTextReader reader(store.mcuImage, ui, store.openFileName);
  // The file is parsed piece by piece as it is read, never held whole.
  const auto feed = [&reader](std::string_view piece) { return reader.Feed(piece); };
  const FileBytes file = ReadFileInPieces(store.openFileName, kMaxHexFileBytes, feed);
  if (!file.opened || file.truncated) {
    const bool touched = reader.Touched();
    if (!file.opened)
      ShowCannotRead(ui, store.openFileName, file);
    else
      ui.ShowMessage(messages::kHexFileTooLarge);
    store.mcuLoadFailed = true;
    // A file refused before it was read changed nothing. One that failed part-way (a read
    // error, or a file that grew past the limit while it was read) stopped like a bad
    // record: what it wrote stays, and McuLength covers it.
    if (touched) store.McuLength = reader.HexEnd();
    return false;
  }
  const HexReadOutcome outcome = reader.Finish();
  store.McuLength = outcome.hexEnd;
  store.mcuLoadFailed = outcome.stopped;
  return !outcome.stopped;
}

}  // namespace q9
