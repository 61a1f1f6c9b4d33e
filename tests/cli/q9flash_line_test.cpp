// q9flash on a production line, run as the built program: several machines at once (q9sim
// behind ptys, and built-in simulated machines), the read-back of --verify against a peer
// that acknowledges everything, --expect-chips, and the --log record with log-summary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using Outcome = q9::test::CommandOutcome;

Outcome Q9flash(const std::string& args) {
  return q9::test::RunShell(std::string(Q9FLASH_PATH) + " " + args);
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// q9sim in a process of its own, behind its pty.
class Q9sim : public q9::test::Q9simProcess {
 public:
  explicit Q9sim(const std::vector<std::string>& options) : Q9simProcess(Q9SIM_PATH, options) {}
};

// A pty whose other end answers ACK (0x79) to every byte it gets.
class AckEverythingPeer : public q9::test::PtyPeer {
 public:
  AckEverythingPeer()
      : PtyPeer([](const uint8_t*, size_t n) { return std::vector<uint8_t>(n, 0x79); }) {}
};

class Q9flashLine : public ::testing::Test {
 protected:
  Q9flashLine() {
    std::vector<uint8_t> fw(5000), rom(3000);
    for (size_t i = 0; i < fw.size(); ++i) fw[i] = static_cast<uint8_t>(i * 31 + 7);
    fw = q9::test::AsProgram(fw);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
    Write("fw.bin", fw);
    Write("q9.rom", rom);
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  }
  std::string Path(const char* name) const { return (dir / name).string(); }
  std::string Set() const { return Path("fw.bin") + " " + Path("q9.rom"); }

  // SHA-256 by an independent tool.
  static std::string Sha256sum(const std::string& path) {
    return q9::test::RunShell("sha256sum " + path).output.substr(0, 64);
  }
  std::vector<nlohmann::json> LogLines(const char* name) const {
    std::vector<nlohmann::json> records;
    std::ifstream in(dir / name);
    for (std::string line; std::getline(in, line);) {
      records.push_back(nlohmann::json::parse(line, nullptr, false));
      EXPECT_FALSE(records.back().is_discarded()) << line;
    }
    return records;
  }

  q9::test::ScratchDir scratch{"q9flash-line"};
  const fs::path dir = scratch.Path();
};

// Three machines behind ptys at their own timing, each taking a 64 KiB MCU image at once: on
// two cores the emulated MCUs and the updater's three sessions share the processors, and
// every machine still keeps up with its line and ends OK!.
TEST_F(Q9flashLine, ThreeMachinesTakeAnMcuImageEachAtOnce) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  Write("ref-a.bin", q9::test::AsProgram(q9::test::PseudoRandomBytes(64 * 1024, 31)));
  Q9sim first({}), second({"--mcu", "gd32"}), third({});
  const std::vector<std::string> ports = {first.Path(), second.Path(), third.Path()};
  for (const auto& port : ports) ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
  const Outcome run = Q9flash("download --port " + ports[0] + " --port " + ports[1] + " --port " +
                              ports[2] + " " + Path("ref-a.bin"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const auto& port : ports)
    EXPECT_TRUE(Contains(run.output, "summary: " + port + " OK! ")) << run.output;
}

// Three machines behind ptys, one of them dead: each port's lines carry its name, the two
// good ones end OK!, the dead one ERROR!, and the record holds a line for each.
TEST_F(Q9flashLine, ThreeMachinesOneDeadAtOnce) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  // q9sim keeps to the wall clock, and in this build its emulated core runs the flash tool
  // several times slower than that: the updater's bounds on the flash tool's answers run
  // out, as they should for a machine that slow. The built-in simulated machines of the
  // next tests keep virtual time and run here too.
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  Q9sim first({"--timing", "fast"}), second({"--timing", "fast", "--board", "four"}),
      dead({"--dead"});
  const std::vector<std::string> ports = {first.Path(), second.Path(), dead.Path()};
  for (const auto& port : ports) ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
  const Outcome run = Q9flash("download --port " + ports[0] + " --port " + ports[1] + " --port " +
                              ports[2] + " " + Set() + " --log " + Path("line.log"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const auto lines = LinesOf(run.output);
  ASSERT_GE(lines.size(), 3u);
  // After all have ended: one summary line per port, in the order given.
  const std::vector<std::string> verdicts = {"OK! ", "OK! ", "ERROR! "};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(lines[lines.size() - 3 + i].rfind("summary: " + ports[i] + " " + verdicts[i], 0), 0u)
        << run.output;
  for (size_t i = 0; i + 3 < lines.size(); ++i) {
    bool prefixed = false;
    for (const auto& port : ports) prefixed = prefixed || lines[i].rfind(port + ": ", 0) == 0;
    EXPECT_TRUE(prefixed) << lines[i];
  }
  // The summary says why, as the window's strip does: the reason, then what was tried
  // (over how long it took on the wall clock).
  EXPECT_EQ(lines.back().substr(lines.back().find(" s: ")).rfind(
                " s: Please Check Machine Power On \xE2\x80\x93 Serial Port Select: no byte came back to 7 "
                "syncs after resets into the bootloader, DTR normal and inverted, over ",
                0),
            0u)
      << lines.back();
  EXPECT_TRUE(Contains(run.output, ports[0] + ": line 3: OK!\n"));
  EXPECT_TRUE(Contains(run.output, ports[1] + ": line 1: Write Q9 flash,Verify...,#1,#2,#3,#4 OK!\n"));
  EXPECT_TRUE(Contains(run.output, ports[2] + ": message: Please Check Machine Power On \xE2\x80\x93 Serial Port "
                                                 "Select: no byte came back"));

  const auto records = LogLines("line.log");
  ASSERT_EQ(records.size(), 3u);
  for (const auto& record : records) {
    const std::string port = record["port"];
    const bool isDead = port == ports[2];
    EXPECT_EQ(record["verdict"], isDead ? "ERROR!" : "OK!") << port;
    ASSERT_EQ(record["files"].size(), 2u);
    EXPECT_EQ(record["files"][0]["sha256"], Sha256sum(Path("fw.bin")));
    EXPECT_EQ(record["files"][1]["sha256"], Sha256sum(Path("q9.rom")));
    EXPECT_EQ(record["files"][1]["size"], 3000);
    EXPECT_EQ(record["clock"], "wall");
    if (isDead) {
      EXPECT_TRUE(record["mcu"].is_null());
      EXPECT_TRUE(record["chip-sums"].is_null());
      EXPECT_EQ(record["messages"].size(), 1u);
    } else {
      EXPECT_FALSE(record["mcu"].is_null());
      // The fast link reports what became of each position; the original protocol sums.
      const bool fast = record["flash-tool-link"]["protocol"] == "fast";
      EXPECT_EQ(record[fast ? "chips" : "chip-sums"].size(), 9u) << record.dump();
      EXPECT_TRUE(record["phase-seconds"].contains("q9-flash"));
    }
  }
  const Outcome summary = Q9flash("log-summary " + Path("line.log"));
  EXPECT_EQ(summary.exitCode, 0);
  EXPECT_TRUE(Contains(summary.output, "       2       1        0  fw.bin ")) << summary.output;
}

// One machine behind a pty, written on both protocols one after the other: the fast link's
// switches between rates from 460800 up never reset the machine, the switch back to the
// bootloader's speed for the next Download does, and a CP2102 keeps the link at 921600.
TEST_F(Q9flashLine, OneMachineWrittenOnBothProtocolsInTurn) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  Q9sim machine({"--timing", "fast", "--adapter", "cp2102"});
  ASSERT_EQ(machine.Path().rfind("/dev/pts/", 0), 0u) << machine.Path();
  struct Case {
    std::string options;
    std::string protocol;
    unsigned baud;
  };
  for (const Case& c : {Case{" --protocol original", "original", 460800},
                        Case{"", "fast", 921600}, Case{" --protocol original", "original", 460800}}) {
    fs::remove(dir / "line.log");
    const Outcome run = Q9flash("download --port " + machine.Path() + " " + Set() + " --log " +
                                Path("line.log") + c.options);
    EXPECT_EQ(run.exitCode, 0) << c.options << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "line 1: Write Q9 flash,Verify...OK!\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "line 3: OK!\n")) << run.output;
    const auto records = LogLines("line.log");
    ASSERT_EQ(records.size(), 1u) << c.options;
    EXPECT_EQ(records[0]["flash-tool-link"]["protocol"], c.protocol) << records[0].dump();
    EXPECT_EQ(records[0]["flash-tool-link"]["baud"], c.baud) << records[0].dump();
  }
}

// The MCU image alone, written by the flash tool in RAM at the fast line; stm32flash, an
// independent bootloader client, then reads the MCU's flash back: the image, byte for byte.
TEST_F(Q9flashLine, Stm32flashReadsBackTheMcuImageTheToolWrote) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  const char* stm32flash = "/usr/bin/stm32flash";
  if (access(stm32flash, X_OK) != 0) GTEST_SKIP() << "stm32flash is not installed";
  for (const char* mcu : {"stm32", "gd32"}) {
    Q9sim machine({"--timing", "fast", "--mcu", mcu});
    ASSERT_EQ(machine.Path().rfind("/dev/pts/", 0), 0u) << machine.Path();
    fs::remove(dir / "mcu.log");
    const Outcome run = Q9flash("download --port " + machine.Path() + " " + Path("fw.bin") + " --log " + Path("mcu.log"));
    EXPECT_EQ(run.exitCode, 0) << mcu << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "line 3: OK!\n")) << run.output;
    const auto records = LogLines("mcu.log");
    ASSERT_EQ(records.size(), 1u) << mcu;
    EXPECT_EQ(records[0]["flash-tool-link"]["protocol"], "fast") << records[0].dump();

    fs::remove(dir / "back.bin");
    const Outcome read = q9::test::RunShell(std::string("timeout 120 ") + stm32flash + " -m 8n1 -b 230400 -r " +
                                            Path("back.bin") + " -S 0x08000000:5000 " + machine.Path());
    EXPECT_EQ(read.exitCode, 0) << mcu << "\n" << read.output;
    EXPECT_EQ(Sha256sum(Path("back.bin")), Sha256sum(Path("fw.bin"))) << mcu;
  }
}

// --protect: once the set is written and read back, the MCU's flash is read-protected, and
// the record says so; stm32flash, reading as any bootloader client would, is then refused,
// and the machine check reports the protection.
TEST_F(Q9flashLine, ProtectLeavesTheMcuReadProtectedAsStm32flashFindsIt) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  const char* stm32flash = "/usr/bin/stm32flash";
  if (access(stm32flash, X_OK) != 0) GTEST_SKIP() << "stm32flash is not installed";
  Q9sim machine({"--timing", "fast"});
  ASSERT_EQ(machine.Path().rfind("/dev/pts/", 0), 0u) << machine.Path();
  const Outcome run =
      Q9flash("download --protect --port " + machine.Path() + " " + Path("fw.bin") + " --log " + Path("protect.log"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const auto records = LogLines("protect.log");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["mcu-protected"], true) << records[0].dump();
  EXPECT_EQ(records[0]["mcu-verify"], "same") << "a protected image is one that was read back";

  const Outcome read = q9::test::RunShell(std::string("timeout 120 ") + stm32flash + " -m 8n1 -b 230400 -r " +
                                          Path("locked.bin") + " -S 0x08000000:256 " + machine.Path());
  EXPECT_NE(read.exitCode, 0) << read.output;
  const Outcome check = Q9flash("check --port " + machine.Path());
  EXPECT_TRUE(Contains(check.output, "read protection: on")) << check.output;
}

// Every byte acknowledged: its answers are no F1 bootloader's, so the Download is refused
// before anything is erased, with the read-back check or without.
TEST_F(Q9flashLine, PeerThatAcknowledgesEverythingIsNotTakenForTheMachine) {
  for (const std::string verify : {"--verify ", ""}) {
    AckEverythingPeer peer;
    ASSERT_FALSE(peer.Path().empty());
    fs::remove(dir / "line.log");
    const Outcome run = Q9flash("download " + verify + "--port " + peer.Path() + " " + Path("fw.bin") + " --log " +
                                Path("line.log"));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "this is not the bootloader of a Q9 machine's MCU")) << run.output;
    EXPECT_FALSE(Contains(run.output, "line 3: OK!"));
    const auto records = LogLines("line.log");
    ASSERT_EQ(records.size(), 1u);
    if (!verify.empty()) {
      EXPECT_EQ(records[0]["mcu-verify"], "not read");
    }
    EXPECT_EQ(records[0]["verdict"], "ERROR!");
  }
}

TEST_F(Q9flashLine, SeveralSimulatedMachinesEachWithItsOwnDump) {
  const Outcome run = Q9flash("download --json --verify --port sim --port sim " + Set() +
                              " --sim-timing fast --sim-dump " + Path("dump"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const auto all = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(all.is_array()) << run.output;
  ASSERT_EQ(all.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string label = "sim" + std::to_string(i + 1);
    EXPECT_EQ(all[i]["port"], label);
    EXPECT_EQ(all[i]["result"], "OK!");
    EXPECT_EQ(all[i]["verdict"], "OK!");
    EXPECT_EQ(all[i]["lines"][1], "Write GD32...done!");
    EXPECT_TRUE(fs::exists(dir / "dump" / label / "mcu-flash.bin")) << label;
    EXPECT_TRUE(fs::exists(dir / "dump" / label / "chip-9.bin")) << label;
  }
}

// Chips 3 and 4 of a four-chip board dead: the rules take it as a good two-chip board, the
// machine type of four chips does not.
TEST_F(Q9flashLine, ExpectedChipsTurnAnAcceptedBoardIntoError) {
  const std::string board =
      " --sim-timing fast --sim-board four --sim-chip-fault 3:dead --sim-chip-fault 4:dead";
  Outcome run = Q9flash("download --port sim " + Set() + board);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "line 1: Write Q9 flash,Verify...,#1,#2 OK!\n")) << run.output;
  run = Q9flash("download --port sim --expect-chips 1,2,3,4 " + Set() + board + " --log " +
                Path("line.log"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "line 1: Write Q9 flash,Verify...,#1,#2 ERROR! #3,#4 not found\n"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "line 3: ERROR!\n"));
  const auto records = LogLines("line.log");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["matched-chips"], (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(records[0]["expected-chips"], (std::vector<unsigned>{1, 2, 3, 4}));
  EXPECT_EQ(records[0]["clock"], "simulated");
}

TEST_F(Q9flashLine, UsageErrorsOpenNoPort) {
  for (const std::string& args : {
           "--port /dev/ttyUSB7 --port /dev/ttyUSB7 " + Path("fw.bin"),
           "--port sim --expect-chips 0 " + Set(),
           "--port sim --expect-chips 1,10 " + Set(),
           "--port sim --expect-chips " + Set(),
       }) {
    const Outcome run = Q9flash("download " + args);
    EXPECT_EQ(run.exitCode, 2) << args << "\n" << run.output;
    EXPECT_FALSE(Contains(run.output, "line ")) << args;
  }
}

// What stops before any port is opened stops every port, with one message.
TEST_F(Q9flashLine, SetOrLogThatCannotBeUsedStopsBeforeAnyPort) {
  struct Case {
    std::string args;
    std::string message;
  };
  for (const Case& c : {
           Case{"--expect-chips 1,2 " + Path("fw.bin"),
                "--expect-chips names chip positions, but the firmware set has no Q9 flash image."},
           Case{"--log " + Path("none/line.log") + " " + Path("fw.bin"),
                "Can't write the log: " + Path("none/line.log") + ": No such file or directory"},
       }) {
    Outcome run = Q9flash("download --port sim --port sim " + c.args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, "message: " + c.message + "\n");
    run = Q9flash("download --json --port sim --port sim " + c.args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const auto all = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_TRUE(all.is_array() && all.size() == 2) << run.output;
    for (const auto& port : all) {
      EXPECT_EQ(port["result"], "ERROR!");
      EXPECT_EQ(port["verdict"], "");
      EXPECT_EQ(port["messages"], std::vector<std::string>{c.message});
    }
  }
}

TEST(Q9flashLogSummary, MissingFileExitsOne) {
  EXPECT_EQ(Q9flash("log-summary /nonexistent/line.log").exitCode, 1);
}

TEST(Q9flashPortsLong, ListsOnePortPerLine) {
  const Outcome run = Q9flash("ports --long");
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.back(), '\n');
}

}  // namespace
