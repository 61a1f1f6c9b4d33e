#pragma once
// What a front end may ask of a Download beyond what the window does, and what the phases
// found out on the machine for a record of it. The window leaves the checks off and keeps
// no record.
#include <array>
#include <cstdint>

namespace q9 {

struct DownloadChecks {
  // Read the machine's MCU program back after it is written, and compare it.
  bool verifyMcuImage = false;
  // The chip positions (bit n-1 for position n, 1..9) that must hold the Q9 flash image, no
  // more and no fewer; 0 leaves the judgement to the rules for whole boards.
  uint16_t expectedChips = 0;
  // Write an MCU image that does not start as a program for this MCU (its vectors placed
  // elsewhere); otherwise such an image is refused before any port is opened.
  bool anyMcuImage = false;
};

// The outcome of reading the MCU program back.
enum class McuReadBack : uint8_t {
  NotRead,    // not asked for, or the phase stopped before it
  Same,       // every byte as written
  Differs,    // a byte differs or did not come (the address is in the message)
  Protected,  // the bootloader refuses to read: the flash is read-protected
};

struct DownloadFindings {
  // The flash tool's report: the nine read-back sums, the image's own sum and the
  // positions (bit n-1 for position n) whose sum matched it.
  bool chipSumsReported = false;
  std::array<uint16_t, 9> chipSums{};
  uint16_t imageSum = 0;
  uint16_t matchedChips = 0;
  McuReadBack mcuReadBack = McuReadBack::NotRead;
};

}  // namespace q9
