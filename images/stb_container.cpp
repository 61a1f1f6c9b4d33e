#include "images/stb_container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "images/file_bytes.h"
#include "images/messages.h"
#include "images/whole_file_writer.h"

namespace q9 {
namespace {

constexpr size_t kLengthsOffset = 16;
constexpr size_t kMaxTokenLength = 15;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips white space, then takes one to eight hex digits.
std::optional<uint32_t> ReadHexNumber(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  uint32_t value = 0;
  size_t digits = 0;
  while (digits < 8 && pos < text.size() && HexDigitValue(text[pos]) >= 0) {
    value = value << 4 | static_cast<uint32_t>(HexDigitValue(text[pos]));
    ++pos;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

bool FirstTokenIsStb(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  const size_t start = pos;
  while (pos < text.size() && pos - start < kMaxTokenLength && !IsSpace(text[pos])) ++pos;
  std::string_view token = text.substr(start, pos - start);
  if (token.empty()) return false;
  // The token compares as a C string: it ends at its first NUL byte.
  token = token.substr(0, token.find('\0'));
  return token == "STB";
}

}  // namespace

std::array<uint8_t, kStbHeaderSize> BuildStbHeader(StbLengths lengths) {
  std::array<uint8_t, kStbHeaderSize> header;
  header.fill(0xFF);
  std::memcpy(header.data(), "STB", 4);  // with its NUL
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08X%08X", static_cast<unsigned>(lengths.mcuLength),
                static_cast<unsigned>(lengths.q9Length));
  std::memcpy(header.data() + kLengthsOffset, digits, 16);
  return header;
}

std::optional<StbLengths> ParseStbHeader(std::string_view fileBytes) {
  if (!FirstTokenIsStb(fileBytes) || fileBytes.size() <= kLengthsOffset) return std::nullopt;
  size_t pos = kLengthsOffset;
  const auto mcuLength = ReadHexNumber(fileBytes, pos);
  if (!mcuLength) return std::nullopt;
  const auto q9Length = ReadHexNumber(fileBytes, pos);
  if (!q9Length) return std::nullopt;
  return StbLengths{*mcuLength, *q9Length};
}

bool ReadStbContainer(std::string_view fileBytes, ImageStore& store, Ui& ui) {
  const auto lengths = ParseStbHeader(fileBytes);
  const bool fits = lengths && lengths->mcuLength <= store.mcuImage.size() &&
                    lengths->q9Length <= store.q9Image.size() &&
                    fileBytes.size() >= kStbHeaderSize + size_t{lengths->mcuLength} +
                                            size_t{lengths->q9Length};
  if (!fits) {
    ui.ShowMessage(messages::kErrorStbFile);
    return false;
  }
  const char* mcuBytes = fileBytes.data() + kStbHeaderSize;
  const char* q9Bytes = mcuBytes + lengths->mcuLength;
  std::fill(store.mcuImage.begin(), store.mcuImage.end(), uint8_t{0xFF});
  std::fill(store.q9Image.begin(), store.q9Image.end(), uint8_t{0xFF});
  std::memcpy(store.mcuImage.data(), mcuBytes, lengths->mcuLength);
  std::memcpy(store.q9Image.data(), q9Bytes, lengths->q9Length);
  store.McuLength = lengths->mcuLength;
  store.Q9Length = lengths->q9Length;
  return true;
}

bool LoadStbFile(ImageStore& store, Ui& ui) {
  // Bytes beyond the two largest images are never needed.
  const FileBytes file = ReadFilePrefix(store.openFileName, kStbHeaderSize + 2 * kImageSize);
  const bool loaded = file.opened && ReadStbContainer(file.bytes, store, ui);
  if (!file.opened) ShowCannotRead(ui, store.openFileName, file);
  // A container holds both images: after a failure neither is the one chosen.
  store.mcuLoadFailed = !loaded;
  store.q9LoadFailed = !loaded;
  return loaded;
}

bool SaveStbFile(const ImageStore& store, Ui& ui, const std::string& fileName) {
  const size_t mcuLength = std::min<size_t>(store.McuLength, store.mcuImage.size());
  const size_t q9Length = std::min<size_t>(store.Q9Length, store.q9Image.size());
  const auto header = BuildStbHeader(
      {static_cast<uint32_t>(mcuLength), static_cast<uint32_t>(q9Length)});
  const WholeFileWrite written = WriteWholeFile(
      fileName, {header, std::span(store.mcuImage).first(mcuLength),
                 std::span(store.q9Image).first(q9Length)});
  if (written.ok()) return true;
  ui.ShowDetailedMessage(written.outcome == WholeFileWrite::Outcome::CannotCreate
                             ? messages::kErrorOpeningFile
                             : messages::kErrorWritingFile,
                         fileName + ": " + written.failure);
  return false;
}

}  // namespace q9
