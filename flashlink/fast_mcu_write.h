#pragma once
// The MCU's own image written by the flash tool over the fast link (the tool runs from RAM
// and advertises fast::kCapMcuFlash): the range and its erase, the blocks with the
// vector table's last and several in flight, and the tool's report checked against the
// image's own CRC.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "flashlink/fast_link.h"

namespace q9 {

struct FastMcuWriteResult {
  enum class End : uint8_t {
    Written,  // every half-word read back as written, and the flash's CRC is the image's
    Failed,   // the tool reported a locked page, a failed erase or program, or a CRC that differs
    Refused,  // the tool does not take the range: nothing was erased
    Silent,   // the tool stopped answering, or the line damaged too much
    Stopped,  // a stop request: nothing more was sent
  } end = End::Silent;
  uint8_t status = 0;              // fast::McuStatus as reported
  uint32_t address = 0xFFFFFFFF;   // the first address that failed, where known
};

// Writes `image` from fast::kMcuFlashStart, erasing pages of `pageSize` bytes. `progress`
// gets the percentage of blocks taken.
FastMcuWriteResult FastMcuWrite(FastLinkSession& link, Clock& clock, std::span<const uint8_t> image,
                                uint32_t pageSize, const std::function<void(int)>& progress);

// What a technician reads for a result other than Written: the address and the reason.
std::string McuWriteFailureText(const FastMcuWriteResult& result);

}  // namespace q9
