// q9sim over its pseudo-terminal when a client syncs again: a client that missed the
// bootloader's answer (late on a busy PC) resets the machine and syncs again, and a pty
// carries no reset line. The lone sync stands for that reset, so the client is answered as
// a machine just reset would answer it.
#include <gtest/gtest.h>

#include <vector>

#include "serial/bootloader_link.h"
#include "serial/tty_port.h"
#include "tests/support/child_process.h"

namespace q9 {
namespace {

TEST(Q9simResync, ASyncAgainIsAnsweredAsAfterAResetAndCommandsGoOn) {
  test::Q9simProcess machine(Q9SIM_PATH, {});
  ASSERT_FALSE(machine.Path().empty());
  OpenError why = OpenError::None;
  auto port = OpenTtyPort(machine.Path(), &why);
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetLineSettings(kBootloaderLine));
  ASSERT_TRUE(port->SetTimeouts({500, 0, 2000, 0, 2000}));
  auto exchange = [&](std::vector<uint8_t> out, size_t answerLength) {
    EXPECT_EQ(port->Write(out.data(), out.size()), out.size());
    std::vector<uint8_t> answer(answerLength);
    answer.resize(port->Read(answer.data(), answer.size()));
    return answer;
  };
  for (int attempt = 0; attempt < 3; ++attempt)
    EXPECT_EQ(exchange({kSyncByte}, 1), std::vector<uint8_t>{kAck}) << "sync " << attempt;
  // Get ID is served after the last sync: ACK, N = 1, the two bytes of the ID, ACK.
  const auto id = exchange({kCmdGetId, static_cast<uint8_t>(~kCmdGetId)}, 5);
  ASSERT_EQ(id.size(), 5u);
  EXPECT_EQ(id.front(), kAck);
  EXPECT_EQ(id.back(), kAck);
}

}  // namespace
}  // namespace q9
