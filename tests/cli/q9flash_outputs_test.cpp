// The built q9flash and the files it writes: every output (--trace, --log, read-q9's file and
// its positions' files, --sim-dump, the backup) is looked at before any port is opened, and
// one that would hang the command, eat an input or another output, or mix into standard
// output is refused with its reason, the inputs untouched. A backup that cannot be saved
// ends the Download before anything is written to the machine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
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

std::string Filled(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool AllErased(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\xFF'; });
}

class Q9flashOutputs : public ::testing::Test {
 protected:
  Q9flashOutputs() {
    Write("fw.bin", q9::test::AsProgram(std::string(3000, '\x11')));
    const auto q9 = q9::test::PseudoRandomBytes(3000, 51);
    Write("q9.rom", {q9.begin(), q9.end()});
    Write("existing.txt", "earlier lines\n");
    mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "fw.bin", dir / "link-to-fw");
    fs::create_directory(dir / "fifo-dump");
    mkfifo((dir / "fifo-dump" / "mcu-flash.bin").c_str(), 0600);
    mkfifo((dir / "old.chip3.rom").c_str(), 0600);
  }
  void Write(const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  q9::test::CommandOutcome Q9flash(const std::string& args) const {
    return q9::test::RunShell(std::string(Q9FLASH_PATH) + " " + Filled(args, dir.string()));
  }

  q9::test::ScratchDir scratch{"q9flash-outputs"};
  const fs::path dir = scratch.Path();
};

struct OutputCase {
  const char* name;
  std::string args;      // after "q9flash"; {d} stands for the scratch folder
  int exitCode;
  std::string expected;  // a part of the output; {d} likewise
};

const std::string kDownload = "download --port sim {d}/fw.bin {d}/q9.rom ";
const std::string kRead = "read-q9 --port sim --length 4KiB ";

const OutputCase kOutputCases[] = {
    // --trace
    {"TraceRegular", kDownload + "--trace {d}/existing.txt", 0, "line 3: OK!"},
    {"TraceNewName", kDownload + "--trace {d}/new.txt", 0, "line 3: OK!"},
    {"TraceFifo", kDownload + "--trace {d}/fifo", 1,
     "message: Can't write the trace: {d}/fifo: a FIFO, not a regular file\n"},
    {"TraceFolder", kDownload + "--trace {d}/folder", 1,
     "message: Can't write the trace: {d}/folder: a folder, not a regular file\n"},
    {"TraceDevice", kDownload + "--trace /dev/null", 1,
     "message: Can't write the trace: /dev/null: a device, not a regular file\n"},
    {"TraceLinkToAnInput", kDownload + "--trace {d}/link-to-fw", 1,
     "message: Can't write the trace: {d}/link-to-fw: the same file as {d}/fw.bin, a file to load\n"},
    {"TraceSameFileAsTheLog", kDownload + "--trace {d}/existing.txt --log {d}/folder/../existing.txt", 1,
     "message: Can't write the log: {d}/folder/../existing.txt: the same file as the trace ({d}/existing.txt)\n"},
    {"TraceDashWithJson", kDownload + "--json --trace -", 1,
     "-: standard output, which carries the JSON"},
    {"TraceStandardOutputWithJson", kDownload + "--json --trace /dev/stdout", 1,
     "/dev/stdout: standard output, which carries the JSON"},
    {"TraceStandardOutputRedirectedToAFile",
     kDownload + "--json --trace {d}/out.json > {d}/out.json; s=$?; cat {d}/out.json; exit $s", 1,
     "{d}/out.json: standard output, which carries the JSON"},
    // --log
    {"LogRegular", kDownload + "--log {d}/existing.txt", 0, "line 3: OK!"},
    {"LogFolder", kDownload + "--log {d}/folder", 1, "message: Can't write the log: {d}/folder: not a regular file\n"},
    {"LogDevice", kDownload + "--log /dev/null", 1, "message: Can't write the log: /dev/null: not a regular file\n"},
    {"LogLinkToAnInput", kDownload + "--log {d}/link-to-fw", 1,
     "message: Can't write the log: {d}/link-to-fw: the same file as {d}/fw.bin, a file to load\n"},
    {"LogNamingTheQ9Image", kDownload + "--log {d}/q9.rom", 1,
     "message: Can't write the log: {d}/q9.rom: the same file as {d}/q9.rom, a file to load\n"},
    // read-q9's file and the files of its positions beside it
    {"ReadNewName", kRead + "{d}/read.rom", 0, "line 3: OK!"},
    {"ReadFifo", kRead + "{d}/fifo", 1, "message: Can't write the file: {d}/fifo: a FIFO, not a regular file\n"},
    {"ReadPositionFileFifo", kRead + "{d}/old.rom", 1,
     "message: Can't write a position's file: {d}/old.chip3.rom: a FIFO, not a regular file\n"},
    {"ReadFolder", kRead + "{d}/folder", 1,
     "message: Can't write the file: {d}/folder: a folder, not a regular file\n"},
    {"ReadDevice", kRead + "/dev/null", 1, "message: Can't write the file: /dev/null: a device, not a regular file\n"},
    {"ReadStandardOutput", kRead + "/dev/stdout", 1,
     "message: Can't write the file: /dev/stdout: standard output, which carries the status lines\n"},
    // --sim-dump: a folder, and the files in it
    {"DumpNewFolder", kDownload + "--sim-dump {d}/new-dump", 0, "line 3: OK!"},
    {"DumpFileIsAFifo", kDownload + "--sim-dump {d}/fifo-dump", 1,
     "message: Can't write the dump: {d}/fifo-dump/mcu-flash.bin: a FIFO, not a regular file\n"},
    {"DumpFolderIsAFifo", kDownload + "--sim-dump {d}/fifo", 1,
     "message: Can't write the dump: {d}/fifo: a FIFO, not a folder\n"},
    {"DumpFolderIsAFile", kDownload + "--sim-dump {d}/existing.txt", 1,
     "message: Can't write the dump: {d}/existing.txt: a file, not a folder\n"},
    {"DumpFileIsTheNewTrace", kDownload + "--trace {d}/./new-dump/mcu-flash.bin --sim-dump {d}/new-dump", 1,
     "message: Can't write the dump: {d}/new-dump/mcu-flash.bin: the same file as the trace "
     "({d}/./new-dump/mcu-flash.bin)\n"},
    {"ReadDumpFileIsAFifo", kRead + "{d}/read.rom --sim-dump {d}/fifo-dump", 1,
     "message: Can't write the dump: {d}/fifo-dump/mcu-flash.bin: a FIFO, not a regular file\n"},
    // the backup folder
    {"BackupFolderIsAFifo", kDownload + "--backup {d}/fifo", 2, "--backup"},
    {"BackupFolderIsAFile", kDownload + "--backup {d}/existing.txt", 2, "--backup"},
    {"BackupOfAnMcuImageAlone", "download --port sim {d}/fw.bin --backup {d}/folder", 0,
     "note: the set has no Q9 flash image, so --backup has nothing to back up\n"},
};

class OutputTable : public Q9flashOutputs, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputTable, RefusedBeforeAnyPortOrWritten) {
  const OutputCase& c = GetParam();
  const std::string fw = Bytes(dir / "fw.bin"), q9 = Bytes(dir / "q9.rom");
  const auto run = Q9flash(c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  EXPECT_NE(run.output.find(Filled(c.expected, dir.string())), std::string::npos) << run.output;
  if (c.exitCode != 0) {
    EXPECT_EQ(run.output.find("line "), std::string::npos) << "no port opened\n" << run.output;
  }
  EXPECT_EQ(Bytes(dir / "fw.bin"), fw) << "the inputs are untouched";
  EXPECT_EQ(Bytes(dir / "q9.rom"), q9);
}

INSTANTIATE_TEST_SUITE_P(KindByOption, OutputTable, ::testing::ValuesIn(kOutputCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A backup that cannot be saved (a folder no file can be created in, even by root; or every
// name taken) ends the Download before the MCU or the chips are written; then a Download
// with a folder it can use ends OK!.
TEST_F(Q9flashOutputs, ARefusedBackupWritesNothingAndTheNextDownloadEndsOk) {
  fs::create_directory(dir / "taken");
  std::ofstream(dir / "taken" / "q9-backup-sim.rom") << "first";
  for (int n = 2; n <= 9999; ++n)
    std::ofstream(dir / "taken" / ("q9-backup-sim-" + std::to_string(n) + ".rom")) << n;
  struct Case {
    const char* folder;
    std::string message;
  };
  for (const Case& c : {Case{"/proc/self", "message: The backup of the Q9 flash could not be saved!"},
                        Case{"{d}/taken", "message: Can't write the backup: {d}/taken: every backup name is taken"}}) {
    const std::string dump = (dir / "dump").string();
    fs::remove_all(dump);
    const auto run = Q9flash(kDownload + "--backup " + c.folder + " --sim-dump " + dump);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(Filled(c.message, dir.string())), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("line 3: OK!"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Write STM32"), std::string::npos) << run.output;
    // The machine as it was: its MCU flash and chips erased, as the simulated machine starts.
    if (fs::exists(dir / "dump" / "mcu-flash.bin")) {
      EXPECT_TRUE(AllErased(Bytes(dir / "dump" / "mcu-flash.bin"))) << c.folder << ": the MCU was written";
      for (int position = 1; position <= 9; ++position) {
        const fs::path chip = dir / "dump" / ("chip-" + std::to_string(position) + ".bin");
        if (fs::exists(chip)) {
          EXPECT_TRUE(AllErased(Bytes(chip))) << c.folder << ": " << chip;
        }
      }
    }
  }
  EXPECT_EQ(Bytes(dir / "taken" / "q9-backup-sim-9999.rom"), "9999") << "never overwritten";

  // The backup is named by the unit, whose MCU tells its unique ID: the port's names taken
  // before do not stand in its way.
  fs::remove(dir / "taken" / "q9-backup-sim-5000.rom");
  const auto next = Q9flash(kDownload + "--backup {d}/taken --sim-dump {d}/dump --log {d}/line.jsonl "
                                        "--sim-unique-id 513900012347AD10CAFE0002");
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_NE(next.output.find("line 3: OK!\n"), std::string::npos) << next.output;
  EXPECT_NE(next.output.find("unit: 513900012347AD10CAFE0002\n"), std::string::npos) << next.output;
  EXPECT_NE(next.output.find(Filled("backup: {d}/taken/q9-backup-513900012347AD10CAFE0002.rom\n", dir.string())),
            std::string::npos)
      << next.output;
  const auto record = nlohmann::json::parse(Bytes(dir / "line.jsonl"), nullptr, false);
  EXPECT_EQ(record["mcu-unique-id"], "513900012347AD10CAFE0002") << Bytes(dir / "line.jsonl");
  EXPECT_EQ(record["mcu-flash-kib"], 512);
  EXPECT_EQ(Bytes(dir / "taken" / "q9-backup-sim-9999.rom"), "9999");
  EXPECT_EQ(Bytes(dir / "dump" / "mcu-flash.bin").substr(0, 3000), Bytes(dir / "fw.bin"));
}

// One machine's Download that began ends with its summary line, also where line 3 stays
// empty (the MCU write failed with a message box).
TEST_F(Q9flashOutputs, OneMachineEndsWithItsSummaryLine) {
  auto run = Q9flash("download --port sim {d}/fw.bin --sim-nack-write 2");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(run.output.find("line 3:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("summary: sim ERROR! "), std::string::npos) << run.output;
  run = Q9flash("download --port sim {d}/fw.bin");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("summary: sim OK! "), std::string::npos) << run.output;
}

}  // namespace
