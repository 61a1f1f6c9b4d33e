// Any text through the Intel HEX reader: no write outside the image, at most one message,
// a length within the image.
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
  return 0;
}
