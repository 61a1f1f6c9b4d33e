// The FTDI latency timer in sysfs, against a sysfs tree of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "serial/tty_low_latency.h"

namespace q9 {
namespace {

namespace fs = std::filesystem;

class LatencyTimerTest : public ::testing::Test {
 protected:
  LatencyTimerTest() {
    root = fs::temp_directory_path() / ("q9-sysfs-" + std::to_string(getpid()));
    fs::create_directories(root / "bus/usb-serial/devices/ttyUSB5");
  }
  ~LatencyTimerTest() override { fs::remove_all(root); }
  fs::path Timer(const char* device = "ttyUSB5") const {
    return root / "bus/usb-serial/devices" / device / "latency_timer";
  }
  void SetTimer(const std::string& text) { std::ofstream(Timer()) << text; }
  std::string ReadTimer() const {
    std::ifstream in(Timer());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path root;
};

TEST_F(LatencyTimerTest, PathIsThatOfTheDeviceBehindTheName) {
  EXPECT_EQ(LatencyTimerPath("/sys", "/dev/ttyUSB3"),
            "/sys/bus/usb-serial/devices/ttyUSB3/latency_timer");
  // A /dev/serial/by-id name is a link to the ttyUSBn node.
  std::ofstream(root / "ttyUSB9");
  fs::create_symlink(root / "ttyUSB9", root / "usb-FTDI_FT232R-if00-port0");
  EXPECT_EQ(LatencyTimerPath("/sys", (root / "usb-FTDI_FT232R-if00-port0").string()),
            "/sys/bus/usb-serial/devices/ttyUSB9/latency_timer");
}

TEST_F(LatencyTimerTest, LoweredWhileOpenAndPutBackAfter) {
  SetTimer("16\n");
  TtyLowLatency lowLatency;
  lowLatency.Apply(-1, "/dev/ttyUSB5", root.string());
  EXPECT_EQ(ReadTimer(), "1");
  lowLatency.Restore(-1);
  EXPECT_EQ(ReadTimer(), "16");
}

TEST_F(LatencyTimerTest, LowTimerOrNoneIsLeftAlone) {
  SetTimer("1\n");
  TtyLowLatency lowLatency;
  lowLatency.Apply(-1, "/dev/ttyUSB5", root.string());
  lowLatency.Restore(-1);
  EXPECT_EQ(ReadTimer(), "1\n");
  // A device that is no USB serial adapter (a pty, a CDC ACM modem) has no timer.
  TtyLowLatency none;
  none.Apply(-1, "/dev/ttyACM7", root.string());
  none.Restore(-1);
  EXPECT_FALSE(fs::exists(Timer("ttyACM7")));
}

}  // namespace
}  // namespace q9
