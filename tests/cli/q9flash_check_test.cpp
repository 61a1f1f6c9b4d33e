// q9flash check, run as the built program: a machine that answers, one that does not, one
// read-protected, one wired with inverted DTR, and lines that echo or bring noise; each
// with its own verdict and next step.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/held_pty.h"
#include "tests/support/pty_peer.h"

namespace {

using q9::test::PtyPeer;

struct CheckRun {
  int status;
  std::string out;
};

CheckRun Check(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {Q9FLASH_PATH, "check"};
  argv.insert(argv.end(), args.begin(), args.end());
  q9::test::StartedProgram program(argv);
  const int status = program.Wait();
  return {status, program.out};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct PeerCase {
  const char* name;
  PtyPeer::Answer answer;
  const char* verdict;
  const char* next;
};

class CheckAgainstAPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(CheckAgainstAPeer, TellsWhatCameBackAndWhatToDo) {
  const PeerCase& c = GetParam();
  PtyPeer peer(c.answer);
  ASSERT_FALSE(peer.Path().empty());
  const CheckRun run = Check({"--port", peer.Path()});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(Contains(run.out, "check: " + peer.Path() + " " + c.verdict + "\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, std::string("next: ") + c.next)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CheckAgainstAPeer,
    ::testing::Values(
        PeerCase{"EchoesEveryByte",
                 [](const uint8_t* data, size_t n) { return std::vector<uint8_t>(data, data + n); },
                 "ERROR! no answer: what is sent comes straight back", "TX and RX are bridged"},
        PeerCase{"SendsNoise",
                 [](const uint8_t*, size_t) { return std::vector<uint8_t>{0x00, 0xF0, 0x0F, 0xE3}; },
                 "ERROR! no answer: bytes that are no bootloader's came back", "a wrong speed"}),
    [](const auto& c) { return std::string(c.param.name); });

// q9sim behind its pty, and the built-in machine with its reset wired the other way.
TEST(Q9flashCheck, MachinesThatAnswerAndOneThatDoesNot) {
  // Only the bootloader answers here, which keeps up with the wall clock in every build.
  q9::test::Q9simProcess dead(Q9SIM_PATH, {"--dead"});
  q9::test::Q9simProcess locked(Q9SIM_PATH, {"--protected"});
  ASSERT_FALSE(dead.Path().empty());
  ASSERT_FALSE(locked.Path().empty());

  CheckRun run = Check({"--port", dead.Path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.out, "sync: 6 tries of 0x7F")) << run.out;
  EXPECT_TRUE(Contains(run.out, "check: " + dead.Path() + " ERROR! no answer: nothing came back\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "next: check that the machine is powered")) << run.out;

  run = Check({"--port", locked.Path()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "read protection: on (Read Memory refused)")) << run.out;
  EXPECT_TRUE(Contains(run.out, "unique ID: not readable")) << run.out;
  EXPECT_TRUE(Contains(run.out, "check: " + locked.Path() + " OK! GD32, bootloader 0x22, read-protected\n"));
  EXPECT_FALSE(Contains(run.out, "next: "));

  run = Check({"--port", "sim", "--sim-dtr", "inverted", "--sim-unique-id", "5139000123474d10cafe0001"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "answered by ACK after 1 ms with DTR inverted (attempt 2 of 6)"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "check: sim OK! GD32, bootloader 0x22, 512 KiB flash\n"));
  EXPECT_TRUE(Contains(run.out, "unique ID: 5139000123474D10CAFE0001\n")) << run.out;

  // Several at once: an object each with --json, and exit 1 while one does not answer.
  run = Check({"--json", "--port", "sim", "--port", dead.Path()});
  EXPECT_EQ(run.status, 1);
  const auto json = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(json.is_array()) << run.out;
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["result"], "OK!");
  EXPECT_EQ(json[0]["flash-kib"], 512);
  EXPECT_EQ(json[0]["unique-id"].get<std::string>().size(), 24u);
  EXPECT_EQ(json[1]["result"], "ERROR!");
  EXPECT_EQ(json[1]["syncs"].size(), 6u);
  EXPECT_EQ(json[1]["syncs"][0]["answer"], "nothing");
}

// Another program has the port open (a terminal left on it) and may take the answers: the
// check names that program and asks to end it, instead of blaming the wiring. The other end
// of a pty (q9sim, the peers above) is the machine's side and never named so.
TEST(Q9flashCheck, APortAnotherProgramHasOpenIsNamedAsInUse) {
  q9::test::HeldPty held(q9::test::HeldPty::Hold::Open);
  ASSERT_FALSE(held.Path().empty());
  const CheckRun run = Check({"--port", held.Path()});
  EXPECT_EQ(run.status, 1) << run.out;
  const std::string holder = "PID " + std::to_string(held.HolderPid());
  EXPECT_TRUE(Contains(run.out, "port: in use by " + holder)) << run.out;
  EXPECT_TRUE(Contains(run.out, "check: " + held.Path() + " ERROR! in use by " + holder)) << run.out;
  EXPECT_TRUE(Contains(run.out, "next: end " + holder)) << run.out;
  EXPECT_FALSE(Contains(run.out, "DTR is wired")) << run.out;
  EXPECT_FALSE(Contains(run.out, "RTS drives BOOT0")) << run.out;
}

}  // namespace
