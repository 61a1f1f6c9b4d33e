#pragma once
// The flash tool firmware as built from flashtool/, embedded into the updater.
// Byte 0 belongs at 0x08000000.
#include <cstdint>
#include <span>

namespace q9 {

std::span<const uint8_t> FlashToolImage();

}  // namespace q9
