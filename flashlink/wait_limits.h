#pragma once
// How long the host waits for each answer of the flash tool after the connection is made.
// Each bound covers the flash tool's own worst case: every chip operation waited for up to
// the flash tool's own limit (its datasheet maximum and a quarter), and its shifting of the
// blocks also from the 8 MHz internal oscillator. A bound that runs out means the flash tool
// has stopped, not that it is slow. (One case is left out: a board without its crystal on
// which a chip must be read back whole after the transfer reads it nine times slower.)
#include <cstdint>

namespace q9 {

struct FlashToolWaitLimits {
  uint32_t eraseDoneMs = 0;    // header sent -> EraseDone
  uint32_t blockDoneMs = 0;    // one DataBlock written -> BlockDone
  uint32_t verifyReportMs = 0; // last BlockDone -> the whole VerifyReport
  // The fast link: the longest the flash tool may take over one frame without an answer (a
  // block, or a run of skipped blocks checked for being erased).
  uint32_t frameStallMs = 0;
};

// `transferLength` is the length sent in the header (a multiple of 1024).
FlashToolWaitLimits WaitLimitsFor(uint32_t transferLength);

}  // namespace q9
