// Any bytes as an STB container: a refusal leaves the store as it was, an accepted container
// gives lengths within the images, and the header written for them reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/quiet_ui.h"
#include "images/stb_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static q9::ImageStore store;
  const uint32_t mcuBefore = store.McuLength;
  const uint32_t q9Before = store.Q9Length;
  q9::QuietUi ui;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (!q9::ReadStbContainer(bytes, store, ui)) {
    if (ui.messages != 1 || store.McuLength != mcuBefore || store.Q9Length != q9Before)
      std::abort();
    return 0;
  }
  if (ui.messages != 0 || store.McuLength > q9::kImageSize || store.Q9Length > q9::kImageSize)
    std::abort();
  const auto header = q9::BuildStbHeader({store.McuLength, store.Q9Length});
  const auto reread = q9::ParseStbHeader(
      std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  if (!reread || reread->mcuLength != store.McuLength || reread->q9Length != store.Q9Length)
    std::abort();
  return 0;
}
