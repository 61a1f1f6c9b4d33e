// The built q9flash against the ways a hostile user found to get OK! for a machine that was
// not written: a Q9 image whose sum is 0 with chips missing, a HEX file cut short, two names
// for one port, sets whose files cancel each other. Each ends in ERROR! or a refusal with
// its message, never OK!, and the good cases beside them still end OK!.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/held_pty.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The bytes of `data` with its last ones raised until the whole, padded with 0xFF to whole
// 1024-byte blocks as the updater sends it, sums to 0 modulo 65536.
std::vector<uint8_t> SummingToZero(std::vector<uint8_t> data) {
  uint32_t sum = static_cast<uint32_t>((1024 - data.size() % 1024) % 1024) * 0xFF;
  for (uint8_t b : data) sum += b;
  uint32_t missing = (0x10000u - (sum & 0xFFFF)) & 0xFFFF;
  for (auto b = data.rbegin(); missing != 0 && b != data.rend(); ++b) {
    const uint32_t raise = std::min<uint32_t>(missing, 0xFFu - *b);
    *b = static_cast<uint8_t>(*b + raise);
    missing -= raise;
  }
  return data;
}

std::string Stb(const std::string& mcu, const std::string& q9) {
  std::string header(64, '\xFF');
  header.replace(0, 4, std::string("STB\0", 4));
  char lengths[17];
  std::snprintf(lengths, sizeof lengths, "%08zX%08zX", mcu.size(), q9.size());
  header.replace(16, 16, lengths);
  return header + mcu + q9;
}

// Starts as a program for the MCU (the vectors and idle loop of tests/support/program_image.h).
const std::string kHexBody = ":020000040800F2\n:0A0000000050002009000008FEE790\n:04100000DEADBEEFB4\n";
const std::string kEof = ":00000001FF\n";

const std::string kMcuProgram = q9::test::AsProgram(std::string(100, '\x11'));

std::string AllChips(const char* fault) {
  std::string options;
  for (int position = 1; position <= 9; ++position)
    options += " --sim-chip-fault " + std::to_string(position) + ":" + fault;
  return options;
}

struct Repro {
  const char* name;
  std::string args;      // after "q9flash"; {d}/ stands for the scratch folder
  int exitCode;
  std::string expected;  // a line of the output; {d}/ likewise
};

const Repro kRepros[] = {
    // Presence is not a sum: 64 KiB of 0xFF, all-zero and crafted images sum to 0.
    {"ZeroSumImageOnANineChipBoard", "download --port sim {d}/fw.hex {d}/ff64k.rom", 0,
     "line 1: Write Q9 flash,Verify...OK!"},
    {"ZeroSumImageAllChipsDead", "download --port sim {d}/fw.hex {d}/ff64k.rom" + AllChips("dead"), 1,
     "line 1: Write Q9 flash,Verify...ERROR! no chip answered"},
    {"ZeroSumImageAllChipsForeign", "download --port sim {d}/fw.hex {d}/ff64k.rom" + AllChips("foreign"), 1,
     "line 1: Write Q9 flash,Verify...ERROR! no chip answered"},
    {"ZeroSumImageOneChip", "download --port sim {d}/fw.hex {d}/ff64k.rom --sim-chips 1", 1,
     "line 1: Write Q9 flash,Verify...,#1 ERROR! #2 not found"},
    {"AllZeroImageAllChipsDead", "download --port sim {d}/fw.hex {d}/zero.rom" + AllChips("dead"), 1,
     "line 1: Write Q9 flash,Verify...ERROR! no chip answered"},
    {"CraftedImageChipThreeDead", "download --port sim {d}/fw.hex {d}/crafted.rom --sim-chip-fault 3:dead", 1,
     "line 1: Write Q9 flash,Verify...ERROR! #3 not found"},
    {"CraftedImageChipSevenForeign", "download --port sim {d}/fw.hex {d}/crafted.rom --sim-chip-fault 7:foreign",
     1, "line 1: Write Q9 flash,Verify...ERROR! #6 not found"},
    {"ContainerOfAZeroSumImageOneChip", "download --port sim {d}/zero.stb --sim-chips 1", 1,
     "line 1: Write Q9 flash,Verify...,#1 ERROR! #2 not found"},
    {"ExpectedNineChipsOneFitted", "download --port sim {d}/fw.hex {d}/ff64k.rom --sim-chips 1 "
     "--expect-chips 1,2,3,4,5,6,7,8,9", 1,
     "line 1: Write Q9 flash,Verify...,#1 ERROR! #2,#3,#4,position 5,#5,#6,#7,#8 not found"},
    {"ExpectedFourChipsTwoDead", "download --port sim {d}/fw.hex {d}/ff64k.rom --sim-board four "
     "--sim-chips 1,2 --expect-chips 1,2,3,4", 1,
     "line 1: Write Q9 flash,Verify...,#1,#2 ERROR! #3,#4 not found"},
    // HEX files that end where they should.
    {"HexCutShort", "download --port sim {d}/cut.hex", 1,
     "message: {d}/cut.hex has no end-of-file record: the file may be cut short"},
    {"HexCutShortWithVerify", "download --port sim --verify {d}/cut.hex", 1,
     "message: {d}/cut.hex has no end-of-file record: the file may be cut short"},
    {"HexGivingOneByteTwoValues", "download --port sim {d}/twice.hex", 1,
     "message: {d}/twice.hex gives 0x08001000 two values: {d}/twice.hex, line 4"},
    {"HexWithAnEmptyRecordFarOut", "info {d}/stretch.hex", 0, "mcu-length: 4100"},
    {"WholeHexFile", "download --port sim --verify {d}/fw.hex", 0, "line 3: OK!"},
    // Sets that say what they mean.
    {"EmptyRom", "download --port sim {d}/fw.hex {d}/empty.rom", 1,
     "message: {d}/empty.rom is empty: it holds no Q9 flash image"},
    {"ContainerAfterRom", "download --port sim {d}/q9.rom {d}/mcu-only.stb", 1,
     "message: {d}/mcu-only.stb would replace the Q9 flash image of {d}/q9.rom"},
    {"PackOfARomAndAContainer", "pack -o {d}/out.stb {d}/q9.rom {d}/mcu-only.stb", 1,
     "message: {d}/mcu-only.stb would replace the Q9 flash image of {d}/q9.rom"},
    {"ContainerWithoutQ9ThenRom", "download --port sim {d}/mcu-only.stb {d}/q9.rom", 0, "line 3: OK!"},
    // The record and its summary: a regular file or nothing, lines bounded.
    {"LogOnAFifo", "download --port sim {d}/fw.hex --log {d}/fifo", 1,
     "message: Can't write the log: {d}/fifo: not a regular file"},
    {"LogSummaryOfAFolder", "log-summary {d}", 1, "q9flash: cannot read {d}: not a regular file"},
    {"LogSummaryOfAnEndlessDevice", "log-summary /dev/zero", 1,
     "q9flash: cannot read /dev/zero: not a regular file"},
    {"LogSummaryOfAHugeLine", "log-summary {d}/huge-line.log", 0, "1 line not understood"},
    // One machine, one writer: two names of one device are a usage error.
    {"PortAndALinkToIt", "download --port {d}/tty --port {d}/link-to-tty {d}/fw.hex", 2,
     "--port: {d}/tty and {d}/link-to-tty are the same port"},
};

std::string Filled(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

class Q9flashRefusals : public ::testing::TestWithParam<Repro> {
 protected:
  Q9flashRefusals() {
    Write("fw.hex", kHexBody + kEof);
    Write("cut.hex", kHexBody);
    Write("twice.hex", ":020000040800F2\n:0410000001020304E2\n:020000040000FA\n:0110000005EA\n" + kEof);
    Write("stretch.hex", kHexBody + ":00800000" "80\n" + kEof);
    Write("ff64k.rom", std::string(64 * 1024, '\xFF'));
    Write("zero.rom", std::string(4096, '\0'));
    Write("crafted.rom", Bytes(SummingToZero(q9::test::PseudoRandomBytes(3000, 5))));
    Write("q9.rom", Bytes(q9::test::PseudoRandomBytes(3000, 6)));
    Write("empty.rom", "");
    Write("zero.stb", Stb(kMcuProgram, std::string(2048, '\0')));
    Write("mcu-only.stb", Stb(kMcuProgram, ""));
    mkfifo((dir / "fifo").c_str(), 0600);
    Write("huge-line.log", std::string(2 << 20, 'x') + "\n" +
                               "{\"time\":\"2024-05-01T10:11:12Z\",\"files\":[],\"verdict\":\"OK!\"}\n");
    // Any device stands for a port here: the names are compared before anything is opened.
    fs::create_symlink("/dev/null", dir / "tty");
    fs::create_symlink(dir / "tty", dir / "link-to-tty");
  }
  void Write(const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }

  q9::test::ScratchDir scratch{"q9flash-refusals"};
  const fs::path dir = scratch.Path();
};

TEST_P(Q9flashRefusals, EndsAsItShould) {
  const Repro& r = GetParam();
  const auto run = q9::test::RunShell(std::string(Q9FLASH_PATH) + " " + Filled(r.args, dir.string()));
  EXPECT_EQ(run.exitCode, r.exitCode) << run.output;
  EXPECT_NE(run.output.find(Filled(r.expected, dir.string()) + "\n"), std::string::npos) << run.output;
  if (r.exitCode != 0) {
    EXPECT_EQ(run.output.find("line 3: OK!"), std::string::npos) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Repros, Q9flashRefusals, ::testing::ValuesIn(kRepros),
                         [](const auto& c) { return std::string(c.param.name); });

// Two updaters on one machine, as root: the second is refused while the first writes, and
// names it; the first ends OK!.
TEST(Q9flashOneWriter, ASecondUpdaterOnTheSamePortIsRefused) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  q9::test::ScratchDir scratch("q9flash-one-writer");
  const fs::path dir = scratch.Path();
  std::ofstream(dir / "fw.hex") << kHexBody + kEof;
  std::ofstream(dir / "q9.rom", std::ios::binary) << Bytes(q9::test::PseudoRandomBytes(2048, 7));
  q9::test::Q9simProcess machine(Q9SIM_PATH, {"--timing", "fast"});
  const std::string port = machine.Path();
  ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
  // The second starts once the first holds the port: its lock file is there, or (where no
  // lock folder may be written) its first phase has begun.
  const std::string lockFile = "LCK..pts_" + port.substr(9);
  const std::string download = std::string(Q9FLASH_PATH) + " download --port " + port + " " +
                               (dir / "fw.hex").string() + " " + (dir / "q9.rom").string();
  const std::string script =
      download + " > " + (dir / "first.out").string() + " 2>&1 & first=$!\n"
      "for i in $(seq 400); do\n"
      "  if [ -e /run/lock/" + lockFile + " ] || [ -e /var/lock/" + lockFile + " ] ||\n"
      "     grep -q 'Falsh tools' " + (dir / "first.out").string() + "; then break; fi\n"
      "  sleep 0.025\n"
      "done\n" +
      download + "; echo \"second: $?\"\n"
      "wait $first; echo \"first: $? $first\"\n";
  std::ofstream(dir / "two.sh") << script;
  const auto run = q9::test::RunShell("sh " + (dir / "two.sh").string());
  std::ifstream firstOut(dir / "first.out");
  const std::string first{std::istreambuf_iterator<char>(firstOut), {}};
  const size_t at = run.output.find("first: ");
  ASSERT_NE(at, std::string::npos) << run.output;
  int firstCode = -1;
  long firstPid = 0;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "first: %d %ld", &firstCode, &firstPid), 2);
  EXPECT_EQ(firstCode, 0) << first;
  EXPECT_NE(first.find("line 3: OK!\n"), std::string::npos) << first;
  EXPECT_NE(run.output.find("second: 1\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("message: Can't open " + port + ": in use by PID " + std::to_string(firstPid) +
                            " (q9flash) \xE2\x80\x93 Close the program that holds the port"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("line 3: OK!"), std::string::npos) << "the second wrote nothing";
}

// A port another program holds with its flock (no lock file of its own): the Download
// takes the port's lock file first, so the lock file names q9flash itself; the message
// must name the other program's PID all the same.
TEST(Q9flashOneWriter, ABusyPortNamesTheOtherHolderNotItself) {
  q9::test::ScratchDir scratch("q9flash-busy-port");
  const fs::path dir = scratch.Path();
  std::ofstream(dir / "fw.hex") << kHexBody + kEof;
  q9::test::HeldPty held(q9::test::HeldPty::Hold::Flock);
  ASSERT_FALSE(held.Path().empty());
  const auto run = q9::test::RunShell(std::string(Q9FLASH_PATH) + " download --port " + held.Path() + " " +
                                      (dir / "fw.hex").string());
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("message: Can't open " + held.Path() + ": in use by PID " +
                            std::to_string(held.HolderPid()) + " ("),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("(q9flash)"), std::string::npos) << run.output;
}

}  // namespace

// Two spellings of one pty in one command, as root: a usage error that names both, before
// either is opened.
TEST(Q9flashOneWriter, TwoSpellingsOfOnePtyInOneCommandAreRefused) {
  q9::test::ScratchDir scratch("q9flash-two-spellings");
  const fs::path dir = scratch.Path();
  std::ofstream(dir / "fw.hex") << kHexBody + kEof;
  q9::test::Q9simProcess machine(Q9SIM_PATH, {"--timing", "fast"});
  const std::string port = machine.Path();
  ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
  const std::string number = port.substr(9);
  fs::create_symlink(port, dir / "link-to-it");
  for (const std::string& other : {"/dev/pts//" + number, "/dev/../dev/pts/" + number,
                                   (dir / "link-to-it").string()}) {
    const auto run = q9::test::RunShell(std::string(Q9FLASH_PATH) + " download --port " + port +
                                        " --port " + other + " " + (dir / "fw.hex").string());
    EXPECT_EQ(run.exitCode, 2) << other << "\n" << run.output;
    EXPECT_NE(run.output.find("--port: " + port + " and " + other + " are the same port\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("OK!"), std::string::npos) << run.output;
  }
}
