#pragma once
// The simulated machine with a board of the test's choosing, as the window's target.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "app/download_target.h"
#include "serial/opener_wrapper.h"
#include "sim/simulated_q9.h"

namespace q9::gui::test {

class SimBoard : public DownloadTarget {
 public:
  explicit SimBoard(const sim::SimulatedQ9Options& options) : machine_(options) {}
  PortOpener& Ports() override { return watching_; }
  Clock& TargetClock() override { return machine_.VirtualClock(); }
  OpenError LastOpenError() const override { return watching_.LastError(); }
  bool PortWasOpened() const override { return watching_.Opened(); }

 private:
  sim::SimulatedQ9 machine_;
  WatchingOpener watching_{machine_.Ports()};
};

// All nine chips, with these faults ("2:dead", "6:stuck").
inline sim::SimulatedQ9Options WithChipFaults(std::initializer_list<const char*> faults) {
  sim::SimulatedQ9Options options;
  for (const char* fault : faults) {
    std::string error;
    if (!sim::ApplyChipFault(options.board, fault, &error)) ADD_FAILURE() << error;
  }
  return options;
}

}  // namespace q9::gui::test
