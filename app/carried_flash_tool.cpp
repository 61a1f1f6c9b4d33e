#include "app/carried_flash_tool.h"

#if defined(Q9_WITH_FLASHTOOL)
#include "flashtool/flash_tool_image.h"
#endif

namespace q9 {

std::span<const uint8_t> CarriedFlashTool() {
#if defined(Q9_WITH_FLASHTOOL)
  return FlashToolImage();
#else
  return {};
#endif
}

std::span<const uint8_t> CarriedRamFlashTool() {
#if defined(Q9_WITH_FLASHTOOL)
  return FlashToolRamImage();
#else
  return {};
#endif
}

}  // namespace q9
