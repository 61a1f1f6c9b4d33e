#include "flashtool/mcu_flash.h"

#include "wire/fast_link_protocol.h"
#include "flashtool/registers.h"

namespace ft {
namespace {

namespace fast = q9::fast;

// Polls of BSY before an operation counts as failed: well past the longest erase (40 ms at
// 72 MHz, a few cycles a poll).
constexpr uint32_t kBusyPolls = 4000000;

// Waits for the controller and returns its status, clearing the flags for the next operation.
uint32_t Finished() {
  uint32_t sr = flash::SR();
  for (uint32_t polls = 0; sr & flash::kSrBusy; sr = flash::SR())
    if (++polls > kBusyPolls) return flash::kSrProgramError;
  flash::SR() = flash::kSrEnd | flash::kSrProgramError | flash::kSrProtectError;
  return sr;
}

}  // namespace

void McuFlashUnlock() {
  flash::KEYR() = flash::kKey1;
  flash::KEYR() = flash::kKey2;
}

void McuFlashLock() { flash::CR() = flash::kCrLock; }

uint8_t McuFlashErase(uint32_t address, uint32_t pageSize, bool mass) {
  const uint32_t mode = mass ? flash::kCrMassErase : flash::kCrPageErase;
  flash::CR() = mode;
  flash::AR() = address;
  flash::CR() = mode | flash::kCrStart;
  const uint32_t sr = Finished();
  flash::CR() = 0;
  if (sr & flash::kSrProtectError) return fast::kMcuLocked;
  const auto* word = reinterpret_cast<const volatile uint32_t*>(address);
  for (uint32_t i = 0; i < pageSize / 4; ++i)
    if (word[i] != 0xFFFFFFFFu) return fast::kMcuEraseFailed;
  return fast::kMcuWritten;
}

uint8_t McuFlashProgram(uint32_t address, const uint8_t* data, uint32_t bytes, uint32_t& failed) {
  uint8_t status = fast::kMcuWritten;
  flash::CR() = flash::kCrProgram;
  for (uint32_t i = 0; i < bytes; i += 2) {
    const auto value = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
    auto* to = reinterpret_cast<volatile uint16_t*>(address + i);
    if (value == 0xFFFF && *to == 0xFFFF) continue;
    *to = value;
    const uint32_t sr = Finished();
    if ((sr & (flash::kSrProgramError | flash::kSrProtectError)) || *to != value) {
      status = (sr & flash::kSrProtectError) ? fast::kMcuLocked : fast::kMcuProgramFailed;
      failed = address + i;
      break;
    }
  }
  flash::CR() = 0;
  return status;
}

}  // namespace ft
