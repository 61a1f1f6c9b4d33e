// The Q9 flash read back by the built q9flash: read-q9 and download --backup against q9sim
// behind its pty (one machine across several commands, as on a bench) and against the
// built-in simulated machine, and the command lines they refuse before touching a machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Outcome = q9::test::CommandOutcome;

Outcome Q9flash(const std::string& args) { return q9::test::RunShell(std::string(Q9FLASH_PATH) + " " + args); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Q9flashRead : public ::testing::Test {
 protected:
  Q9flashRead() {
    Write("fw.bin", q9::test::AsProgram(q9::test::PseudoRandomBytes(3000, 41)));
    Write("old.rom", q9::test::PseudoRandomBytes(5000, 42));
    Write("new.rom", q9::test::PseudoRandomBytes(2500, 43));
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  }
  std::vector<uint8_t> Bytes(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string Path(const char* name) const { return (dir / name).string(); }
  // Whether `file` begins with the bytes of `image` and holds only 0xFF after them.
  ::testing::AssertionResult BeginsWith(const fs::path& file, const char* image) const {
    const auto got = Bytes(file), want = Bytes(dir / image);
    if (got.size() < want.size()) return ::testing::AssertionFailure() << file << " is shorter than " << image;
    if (!std::equal(want.begin(), want.end(), got.begin()))
      return ::testing::AssertionFailure() << file << " does not begin with " << image;
    for (size_t i = want.size(); i < got.size(); ++i)
      if (got[i] != 0xFF) return ::testing::AssertionFailure() << file << " holds 0x" << std::hex << int{got[i]} << " at " << i;
    return ::testing::AssertionSuccess();
  }

  q9::test::ScratchDir scratch{"q9flash-read"};
  const fs::path dir = scratch.Path();
};

// On one machine: a Download, its image read back; a Download with --backup keeps the old
// image in the folder and writes the new one, which a read then finds.
TEST_F(Q9flashRead, AfterADownloadTheReadAndTheBackupHoldWhatWasWritten) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  q9::test::Q9simProcess machine(Q9SIM_PATH,
                                 {"--timing", "fast", "--board", "four", "--unique-id", "513900012347ad10cafe0003"});
  ASSERT_FALSE(machine.Path().empty());
  const std::string port = " --port " + machine.Path() + " ";

  const Outcome first = Q9flash("download" + port + Path("fw.bin") + " " + Path("old.rom"));
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const Outcome read = Q9flash("read-q9" + port + "--length 8KiB " + Path("read.rom"));
  ASSERT_EQ(read.exitCode, 0) << read.output;
  EXPECT_TRUE(Contains(read.output, "line 2: Read Q9 flash...done!\n")) << read.output;
  EXPECT_TRUE(Contains(read.output, "file: " + Path("read.rom") + "\n")) << read.output;
  EXPECT_EQ(fs::file_size(dir / "read.rom"), 8u * 1024);
  EXPECT_TRUE(BeginsWith(dir / "read.rom", "old.rom"));

  fs::create_directory(dir / "backups");
  const Outcome second =
      Q9flash("download" + port + "--backup " + Path("backups") + " " + Path("fw.bin") + " " + Path("new.rom"));
  ASSERT_EQ(second.exitCode, 0) << second.output;
  // Named by the unit: the MCU's unique ID.
  const fs::path backup = dir / "backups" / "q9-backup-513900012347AD10CAFE0003.rom";
  EXPECT_TRUE(Contains(second.output, "backup: " + backup.string() + "\n")) << second.output;
  // The range the Download erased: 2500 bytes in whole 4 KiB sectors.
  EXPECT_EQ(fs::file_size(backup), 4u * 1024);
  const auto saved = Bytes(backup), old = Bytes(dir / "old.rom");
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), old.begin())) << "the old image, before its erase";

  const Outcome after = Q9flash("read-q9" + port + "--length 4KiB " + Path("after.rom"));
  ASSERT_EQ(after.exitCode, 0) << after.output;
  EXPECT_TRUE(BeginsWith(dir / "after.rom", "new.rom"));
}

// With the Downloads' record, a read goes as far as the image the last Download wrote (5000
// bytes: 5 KiB), not over the whole 16 MiB chip; on a pipe its progress comes as lines.
TEST_F(Q9flashRead, ByDefaultItReadsAsFarAsTheLastDownloadsImage) {
#ifdef Q9_EMULATION_BEHIND_WALL_CLOCK
  GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#endif
  q9::test::Q9simProcess machine(Q9SIM_PATH, {"--timing", "fast", "--board", "four"});
  ASSERT_FALSE(machine.Path().empty());
  const std::string port = " --port " + machine.Path() + " ";
  const std::string log = " --log " + Path("line.jsonl") + " ";
  const Outcome written = Q9flash("download" + port + log + Path("fw.bin") + " " + Path("old.rom"));
  ASSERT_EQ(written.exitCode, 0) << written.output;

  const Outcome read = Q9flash("read-q9" + port + log + Path("read.rom"));
  ASSERT_EQ(read.exitCode, 0) << read.output;
  EXPECT_TRUE(Contains(read.output, "note: reading 5 KiB, the Q9 image of the last Download to " + machine.Path()))
      << read.output;
  EXPECT_TRUE(Contains(read.output, "\nq9 read 100 % 5.0 KiB ")) << read.output;
  EXPECT_EQ(fs::file_size(dir / "read.rom"), 5u * 1024);
  EXPECT_TRUE(BeginsWith(dir / "read.rom", "old.rom"));
}

// --length all reads the whole chip, whatever the record says: the progress line at 10 %
// tells how much that is, which makes 16 MiB in all. Stopped there, it writes no file.
TEST_F(Q9flashRead, LengthAllReadsTheWholeChip) {
  const Outcome written = Q9flash("download --port sim --log " + Path("line.jsonl") + " " + Path("fw.bin") + " " +
                                  Path("old.rom"));
  ASSERT_EQ(written.exitCode, 0) << written.output;
  q9::test::StartedProgram read({Q9FLASH_PATH, "read-q9", "--port", "sim", "--log", Path("line.jsonl"), "--length",
                                 "all", Path("whole.rom")});
  ASSERT_TRUE(read.WaitForErrLine("q9 read 10 % ", 120'000)) << read.err;
  read.Signal(SIGINT);
  EXPECT_EQ(read.Wait(), 130) << read.err;
  unsigned percent = 0, kib = 0;
  const size_t line = read.err.find("\nq9 read 10 % ");
  ASSERT_NE(line, std::string::npos) << read.err;
  ASSERT_EQ(std::sscanf(read.err.c_str() + line, "\nq9 read %u %% %u KiB", &percent, &kib), 2) << read.err;
  // kib whole KiB done are percent % (rounded down) of the whole.
  EXPECT_LE(kib * 100 / (percent + 1), 16384u) << read.err;
  EXPECT_GE((kib + 1) * 100 / percent, 16384u) << read.err;
  EXPECT_FALSE(fs::exists(dir / "whole.rom"));
}

// A position that reads otherwise (a stuck bit at 0x100 on position 3) is named, its own
// contents go beside the file, and the file holds what the others hold.
TEST_F(Q9flashRead, APositionThatReadsOtherwiseGetsAFileOfItsOwn) {
  const Outcome run = Q9flash("read-q9 --port sim --sim-board four --sim-chip-fault 3:stuck --length 4KiB " +
                              Path("q9.rom"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "position 3 reads otherwise than the others")) << run.output;
  EXPECT_TRUE(Contains(run.output, "line 3: ERROR!")) << run.output;
  const auto file = Bytes(dir / "q9.rom"), own = Bytes(dir / "q9.chip3.rom");
  ASSERT_EQ(file.size(), 4096u);
  ASSERT_EQ(own.size(), 4096u);
  EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](uint8_t b) { return b == 0xFF; }));
  for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own[i], i == 0x100 ? 0xF7 : 0xFF) << i;
}

// A blank board reads the same whether or not a chip answers: a position of the board that
// did not answer its JEDEC ID is named, and the read ends ERROR! with its file.
TEST_F(Q9flashRead, EveryPositionThatDidNotAnswerIsNamedEvenWhereTheDataAgree) {
  struct Case {
    std::string board;
    std::string named;  // "" where every position of the board answered
  };
  const Case cases[] = {
      {"--sim-board nine --sim-chips 1,2 --sim-chip-fault 2:dead", "No chip answered at position 2!"},
      {"--sim-board four --sim-chip-fault 2:dead --sim-chip-fault 3:dead", "No chip answered at positions 2,3!"},
      {"--sim-board nine --sim-chip-fault 7:dead", "No chip answered at position 7!"},
      {"--sim-board four", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    fs::remove(dir / "q9.rom");
    const Outcome run = Q9flash("read-q9 --port sim " + c.board + " --length 4KiB " + Path("q9.rom"));
    EXPECT_EQ(run.exitCode, c.named.empty() ? 0 : 1) << run.output;
    if (!c.named.empty()) {
      EXPECT_TRUE(Contains(run.output, c.named)) << run.output;
    }
    EXPECT_TRUE(Contains(run.output, c.named.empty() ? "line 3: OK!" : "line 3: ERROR!")) << run.output;
    EXPECT_EQ(Bytes(dir / "q9.rom").size(), 4096u) << "the positions that answered are read and saved";
  }
}

// Refused before any machine is touched, with exit 2 and no file.
TEST_F(Q9flashRead, CommandLinesThatCannotWorkAreRefusedFirst) {
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"read-q9 --port sim " + Path("no-such-folder/q9.rom"), "no-such-folder is no folder"},
      {"read-q9 --port sim --length 1000 " + Path("q9.rom"), "whole number of KiB"},
      {"read-q9 --port sim --length 32MiB " + Path("q9.rom"), "whole number of KiB"},
      {"read-q9 --port sim --length everything " + Path("q9.rom"), "whole number of KiB"},
      {"read-q9 --port sim --log " + Path("no-such.jsonl") + " " + Path("q9.rom"), "no-such.jsonl: not a regular file"},
      {"read-q9 --port sim --log /dev/zero " + Path("q9.rom"), "/dev/zero: not a regular file"},
      {"read-q9 --port /dev/null --sim-board four " + Path("q9.rom"), "only for the simulated machine"},
      {"download --port sim --backup " + Path("no-such-folder") + " " + Path("fw.bin"), "Directory does not exist"},
      {"download --port sim --protocol original --backup " + dir.string() + " " + Path("fw.bin") + " " +
           Path("old.rom"),
       "the original protocol cannot read the chips"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = Q9flash(c.args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run.output, c.says)) << run.output;
    EXPECT_FALSE(fs::exists(dir / "q9.rom"));
  }
}

}  // namespace
