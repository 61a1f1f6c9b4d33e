// Every opener that stands between a Download and its port's opener passes on each of the
// opener's calls: the open, the reason a failed open gives, and the hold on the machine.
#include "serial/opener_wrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/port_trace.h"
#include "tests/flashlink/fake_flash_tool.h"

namespace q9 {
namespace {

// Counts what reaches it; its opens fail as a port held by another program does.
class InnerOpener : public PortOpener {
 public:
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose, OpenError* error) override {
    opened.push_back(name);
    if (error) *error = OpenError::Busy;
    return nullptr;
  }
  std::string OpenFailureReason(const std::string& name, OpenError why) override {
    return why == OpenError::Busy ? "in use by PID 4242 (picocom) on " + name : "?";
  }
  std::unique_ptr<PortReservation> Reserve(const std::string& name) override {
    reserved.push_back(name);
    return std::make_unique<PortReservation>();
  }
  std::vector<std::string> opened, reserved;
};

class NullSink : public TraceSink {
 public:
  void Write(const std::string&) override {}
};

TEST(OpenerWrapper, EveryWrapperPassesOnTheOpenTheReasonAndTheHold) {
  test::FakeClock clock;
  NullSink sink;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<PortOpener>(PortOpener&)> wrap;
  };
  const Case cases[] = {
      {"watching", [](PortOpener& in) { return std::make_unique<WatchingOpener>(in); }},
      {"tracing",
       [&](PortOpener& in) { return std::make_unique<TracingOpener>(in, clock, sink); }},
  };
  for (const Case& c : cases) {
    InnerOpener inner;
    const auto wrapper = c.wrap(inner);
    OpenError why = OpenError::None;
    EXPECT_FALSE(wrapper->Open("/dev/ttyUSB0", PortPurpose::Bootloader, &why)) << c.name;
    EXPECT_EQ(why, OpenError::Busy) << c.name;
    EXPECT_EQ(inner.opened, std::vector<std::string>{"/dev/ttyUSB0"}) << c.name;
    EXPECT_EQ(wrapper->OpenFailureReason("/dev/ttyUSB0", why),
              "in use by PID 4242 (picocom) on /dev/ttyUSB0")
        << c.name;
    EXPECT_TRUE(wrapper->Reserve("/dev/ttyUSB0")) << c.name;
    EXPECT_EQ(inner.reserved, std::vector<std::string>{"/dev/ttyUSB0"}) << c.name;
  }
}

}  // namespace
}  // namespace q9
