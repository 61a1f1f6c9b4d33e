#include "serial/mcu_read_back.h"

#include <algorithm>

namespace q9 {
namespace {
constexpr size_t kPieceSize = 256;  // the most one Read Memory returns
constexpr int kAttempts = 3;

enum class Piece { Same, Differs, Refused };

// One Read Memory of piece.size() bytes at `address`. On Differs, *bad is the offset in the
// piece of the first byte that differs or did not come.
Piece ReadPiece(BootloaderLink& link, uint32_t address, std::span<const uint8_t> piece,
                size_t* bad) {
  *bad = 0;
  link.SendCommand(kCmdReadMemory);
  link.ReadFixedReply(1);
  if (link.ReplyLength() == 1 && link.ReplyBuffer()[0] == kNack) return Piece::Refused;
  if (link.ReplyLength() != 1 || link.ReplyBuffer()[0] != kAck) return Piece::Differs;
  link.SendAddress(address);
  if (!link.ReadAck()) return Piece::Differs;
  link.SendCount(static_cast<unsigned>(piece.size()));
  const size_t got = link.ReadFixedReply(1 + piece.size());
  if (got == 0 || link.ReplyBuffer()[0] != kAck) return Piece::Differs;
  const uint8_t* data = link.ReplyBuffer() + 1;
  const size_t came = got - 1;
  const auto end = piece.begin() + static_cast<std::ptrdiff_t>(came);
  *bad = static_cast<size_t>(std::mismatch(piece.begin(), end, data).first - piece.begin());
  return *bad == piece.size() ? Piece::Same : Piece::Differs;
}

}  // namespace

ReadBackResult ReadBackImage(BootloaderLink& link, std::span<const uint8_t> image, uint32_t base,
                             const std::function<void(int)>& progress) {
  // Whatever the write phase left unread would be taken for the first answer.
  link.Port().PurgeReceived();
  for (size_t offset = 0; offset < image.size(); offset += kPieceSize) {
    const auto piece = image.subspan(offset, std::min(kPieceSize, image.size() - offset));
    const auto address = static_cast<uint32_t>(base + offset);
    Piece result = Piece::Differs;
    int refusals = 0;
    size_t bad = 0;
    for (int attempt = 0; attempt < kAttempts && result != Piece::Same; ++attempt) {
      // A failed attempt may leave the bootloader mid-command with bytes on their way.
      if (attempt > 0) link.Port().PurgeReceived();
      result = ReadPiece(link, address, piece, &bad);
      if (result == Piece::Refused) ++refusals;
      if (link.Port().Lost()) break;
    }
    if (refusals == kAttempts) return {McuReadBack::Protected, address};
    if (result != Piece::Same) return {McuReadBack::Differs, static_cast<uint32_t>(address + bad)};
    if (progress) progress(static_cast<int>((offset + piece.size()) * 100 / image.size()));
  }
  return {McuReadBack::Same, base};
}

}  // namespace q9
