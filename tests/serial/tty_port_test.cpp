// The tty backend over a pseudo-terminal: the Win32 read-timeout model, purge, refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "serial/stop_request.h"
#include "serial/tty_port.h"

namespace q9 {
namespace {

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slaveName = ptsname(master);
    port = OpenTtyPort(slaveName, nullptr);
    ASSERT_TRUE(port);
    // As the front ends do: every wait below runs in slices that look at the request.
    port->WatchStop(&stop);
    port->SetLineSettings({256000, 8, Parity::Even, 1});
  }
  void TearDown() override {
    if (port) port->Close();
    if (master >= 0) close(master);
  }
  void Send(std::vector<uint8_t> bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  static int64_t Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }

  int master = -1;
  std::string slaveName;
  StopRequest stop;
  std::unique_ptr<SerialPort> port;
};

TEST_F(PtyTest, ReadReturnsAtCountAtIntervalOrAtTotal) {
  port->SetTimeouts({50, 50, 50, 20, 500});
  uint8_t buf[100] = {};
  // All n bytes there: the read returns them, and what follows stays for the next read.
  Send({1, 2, 3, 4});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(port->Read(buf, 3), 3u);
  EXPECT_EQ(buf[2], 3);
  EXPECT_EQ(port->Read(buf, 1), 1u);
  EXPECT_EQ(buf[0], 4);
  // A short reply followed by silence ends at the interval, long before the total.
  Send({0x79, 0x01});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->Read(buf, 100), 2u);
  EXPECT_LT(Ms(std::chrono::steady_clock::now() - start), 50 * 100 + 50);
  // Nothing at all: the whole total passes and nothing is returned.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->Read(buf, 1), 0u);
  EXPECT_GE(Ms(std::chrono::steady_clock::now() - start), 100);
}

// The other end going away (as an unplugged adapter does) is told, so waits can end at once.
TEST_F(PtyTest, OtherEndGoneIsReportedAsLost) {
  port->SetTimeouts({50, 50, 50, 20, 500});
  uint8_t buf[4] = {};
  EXPECT_EQ(port->Read(buf, 1), 0u);
  EXPECT_FALSE(port->Lost());  // silence alone is not a loss
  close(master);
  master = -1;
  EXPECT_EQ(port->Read(buf, 1), 0u);
  EXPECT_TRUE(port->Lost());
}

// A byte every 30 ms for 0.6 s, and a read of 40 bytes whose total is 10*40+30 ms: the read
// ends at its total while the trickle goes on. The trickle outlasts the total by far, so a
// test thread held up for a while on a busy machine does not change the outcome.
TEST_F(PtyTest, TotalLimitEndsATrickle) {
  constexpr uint8_t kTrickle = 20;
  port->SetTimeouts({0, 10, 30, 0, 0});  // no interval: only the total
  std::thread trickle([this] {
    for (uint8_t b = 0; b < kTrickle; ++b) {
      Send({b});
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  uint8_t buf[40] = {};
  const size_t got = port->Read(buf, sizeof buf);
  trickle.join();
  EXPECT_GE(got, 1u);
  EXPECT_LT(got, kTrickle);
}

// A read that would wait a minute ends on a stop from another thread with what it has, and
// once stopped a read returns at once.
TEST_F(PtyTest, StopEndsAWaitWithWhatCame) {
  port->SetTimeouts({0, 0, 60'000, 20, 500});
  Send({0x79, 0x01});
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.Request();
  });
  uint8_t buf[10] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->Read(buf, sizeof buf), 2u);
  stopper.join();
  EXPECT_EQ(buf[1], 0x01);
  Send({0x79});
  EXPECT_EQ(port->Read(buf, 1), 0u);
  // Far below the minute: the wait ended on the stop, not at its total.
  EXPECT_LT(Ms(std::chrono::steady_clock::now() - start), 30'000);
}

TEST_F(PtyTest, PurgeDropsWhatWasReceived) {
  port->SetTimeouts({50, 50, 50, 20, 500});
  Send({9, 9, 9});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(port->PurgeReceived());
  uint8_t b = 0;
  EXPECT_EQ(port->Read(&b, 1), 0u);
}

TEST_F(PtyTest, ModemLinesFailWithoutHarmAndWritesArrive) {
  port->SetTimeouts({50, 50, 50, 20, 500});
  port->SetRtsLine(true);  // a pty has no modem lines; the result is ignored by the link
  port->SetDtrLine(false);
  const uint8_t frame[2] = {0x31, 0xCE};
  EXPECT_EQ(port->Write(frame, 2), 2u);
  uint8_t got[2] = {};
  ASSERT_EQ(read(master, got, 2), 2);
  EXPECT_EQ(got[1], 0xCE);
}

// The port is left as it was found: the speed, raw mode and everything else the link set
// are put back as it closes. (A pty master reads and writes its slave's settings.)
TEST_F(PtyTest, ClosingPutsTheSettingsBack) {
  port->Close();
  termios before{};
  ASSERT_EQ(tcgetattr(master, &before), 0);
  cfsetspeed(&before, B19200);
  before.c_cflag |= CSTOPB;
  ASSERT_EQ(tcsetattr(master, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(master, &before), 0);

  port = OpenTtyPort(slaveName, nullptr);
  ASSERT_TRUE(port);
  port->SetLineSettings({460800, 8, Parity::None, 1});
  termios during{};
  ASSERT_EQ(tcgetattr(master, &during), 0);
  EXPECT_NE(during.c_lflag, before.c_lflag);  // raw while open
  port->Close();

  termios after{};
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), B19200);
  EXPECT_TRUE(std::equal(std::begin(after.c_cc), std::end(after.c_cc), std::begin(before.c_cc)));
}

TEST(TtyOpen, RefusesWhatIsNotASerialPort) {
  struct Case {
    std::string name;
    OpenError expected;
  };
  for (const Case& c : {Case{"/dev/null", OpenError::NotASerialPort},
                        Case{"/nonexistent/ttyUSB0", OpenError::NotFound},
                        Case{"", OpenError::NotFound}}) {
    OpenError error = OpenError::None;
    EXPECT_FALSE(OpenTtyPort(c.name, &error)) << c.name;
    EXPECT_EQ(error, c.expected) << c.name;
  }
  EXPECT_EQ(TtyPathFor("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(TtyPathFor("/dev/pts/3"), "/dev/pts/3");
  EXPECT_EQ(TtyPathFor(std::string(5000, 'x')).size(), 5005u);
}

}  // namespace
}  // namespace q9
