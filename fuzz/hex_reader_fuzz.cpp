// Any text through the Intel HEX reader: no write outside the image, at most one message,
// a length within the image; and the same text handed over in pieces, as a file is read,
// gives the same image, length and outcome.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ui/quiet_ui.h"
#include "images/hex_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One image for all runs: the reader overlays, it never needs a clean one. The image is
  // allocated exactly, so AddressSanitizer sees any byte written past its end.
  static std::vector<uint8_t> image(q9::kImageSize, 0xFF);
  q9::QuietUi ui;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const q9::HexReadOutcome outcome = q9::ReadHexText(text, image, ui);
  if (outcome.hexEnd > image.size()) std::abort();
  if (ui.messages != (outcome.stopped ? 1 : 0)) std::abort();

  // Whole and in pieces, each into a small image of its own: they start equal and must end
  // equal. Small images keep the comparison cheap; records beyond them are refused alike.
  static std::vector<uint8_t> whole(64 * 1024, 0xFF);
  static std::vector<uint8_t> pieced(64 * 1024, 0xFF);
  q9::QuietUi wholeUi;
  const q9::HexReadOutcome expected = q9::ReadHexText(text, whole, wholeUi);
  q9::QuietUi piecedUi;
  q9::HexTextReader reader(pieced, piecedUi);
  const size_t pieceSize = size > 0 ? size_t{data[0]} % 17 + 1 : 1;
  for (size_t at = 0; at < size; at += pieceSize) reader.Feed(text.substr(at, pieceSize));
  const q9::HexReadOutcome got = reader.Finish();
  if (got.hexEnd != expected.hexEnd || got.stopped != expected.stopped ||
      piecedUi.messages != wholeUi.messages || pieced != whole)
    std::abort();
  return 0;
}
