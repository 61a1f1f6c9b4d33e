#include "flashtool/cycle_clock.h"

#include "flashtool/clock.h"

namespace ft {
namespace {

uint32_t cyclesPerMs = 8000;

}  // namespace

void CycleClockBegin() {
  scb::DEMCR() |= scb::kDemcrTrace;
  dwt::CTRL() |= dwt::kCtrlCycleCount;
  cyclesPerMs = CoreClockHz() / 1000;
}

uint32_t CyclesPerMs() { return cyclesPerMs; }

}  // namespace ft
