#pragma once
// The simulated machine with a board of the test's choosing, as the window's backend.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "gui/link_backend.h"
#include "sim/simulated_q9.h"

namespace q9::gui::test {

class SimBoard : public LinkBackend {
 public:
  explicit SimBoard(const sim::SimulatedQ9Options& options) : machine_(options) {}
  PortOpener& Ports() override { return machine_.Ports(); }
  Clock& Time() override { return machine_.VirtualClock(); }

 private:
  sim::SimulatedQ9 machine_;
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
