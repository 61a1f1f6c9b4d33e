// q9flash info, export and pack, run as a program: output lines and exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <functional>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/version.h"
#include "images/image_store.h"
#include "images/messages.h"
#include "tests/images/file_fixture.h"

namespace q9::test {
namespace {

struct CommandResult {
  int status;
  std::string out;  // results
  std::string err;  // messages
};

// Runs a shell command line; its standard output, standard error and exit status.
CommandResult Shell(const std::string& line) {
  char errPath[] = "/tmp/q9flash-stderr-XXXXXX";
  const int errFd = mkstemp(errPath);
  EXPECT_GE(errFd, 0);
  if (errFd < 0) return {-1, {}, {}};
  close(errFd);
  const std::string command = "{ " + line + "; } 2>" + errPath;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return {-1, {}, {}};
  std::string out;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  const int raw = pclose(pipe);
  std::ifstream errFile(errPath);
  const std::string err((std::istreambuf_iterator<char>(errFile)), {});
  std::remove(errPath);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out, err};
}

CommandResult Q9flash(const std::string& arguments) {
  return Shell(std::string(Q9FLASH_PATH) + " " + arguments);
}

const std::string kFixtures = Q9_IMAGES_FIXTURE_DIR;

class FileCommands : public FileFixture {
 public:
  std::string Quoted(const std::string& path) const { return "'" + path + "'"; }
  std::string SetOfTwo() {
    rom_ = Pattern(2048, 5);
    return Quoted(kFixtures + "/fw-srec16.hex") + " " + Quoted(Write("q9.rom", rom_));
  }
  std::vector<uint8_t> rom_;
};

TEST_F(FileCommands, InfoShowsTheStoreAfterLoadingInOrder) {
  const CommandResult run = Q9flash("info " + SetOfTwo());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "kind: rom\nmcu-length: 70001\nq9-length: 2048\nmcu-label: fw-srec16.hex\n"
            "q9-label: q9.rom\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(FileCommands, InfoListsEveryMessageBoxAndFails) {
  const std::string badHex = Write("bad.hex", HexLine(0, 0, {1, 2, 3, 4}) + "\n" +
                                                  HexLine(0, 4, {5}, 1) + "\n");
  const CommandResult run = Q9flash("info " + Quoted(PathOf("missing.rom")) + " " + Quoted(badHex));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "message: Error opening file: " + PathOf("missing.rom") +
                         ": No such file or directory\nmessage: Checksum Error reading Hexfile: " +
                         badHex + ", line 2: checksum 0xF7 where the record needs 0xF6\n");
  EXPECT_EQ(run.out,
            "kind: hex\nmcu-length: 4\nq9-length: 0\nmcu-label: bad.hex\nq9-label: missing.rom\n");
}

TEST_F(FileCommands, InfoAsJson) {
  const CommandResult run = Q9flash("info --json " + SetOfTwo() + " " + Quoted(PathOf("gone.stb")));
  EXPECT_EQ(run.status, 1);
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["messages"], nlohmann::json::array(
                                  {"Error opening file: " + PathOf("gone.stb") +
                                   ": No such file or directory"}));
  EXPECT_EQ(json["kind"], 2);
  EXPECT_EQ(json["mcu-length"], 70001);
  EXPECT_EQ(json["q9-length"], 2048);
  EXPECT_EQ(json["mcu-label"], "gone.stb");
  EXPECT_EQ(json["q9-label"], "q9.rom");
}

TEST_F(FileCommands, PackThenExportGivesBackTheInputs) {
  const std::string stb = PathOf("set.stb");
  const CommandResult pack = Q9flash("pack -o " + Quoted(stb) + " " + SetOfTwo());
  EXPECT_EQ(pack.status, 0);
  EXPECT_EQ(pack.out, "");
  EXPECT_EQ(ReadBytes(stb).size(), 64u + 70001 + 2048);

  const CommandResult run = Q9flash("export --mcu " + Quoted(PathOf("mcu.bin")) + " --q9 " +
                          Quoted(PathOf("q9.bin")) + " " + Quoted(stb));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadBytes(PathOf("mcu.bin")), ReadBytes(kFixtures + "/fw.bin"));
  EXPECT_EQ(ReadBytes(PathOf("q9.bin")), rom_);
}

// The temporary a fixed name once gave, made a link to another file: pack writes its own
// container and leaves that file alone.
TEST_F(FileCommands, PackNeverWritesThroughALinkBesideItsOutput) {
  const std::string victim = Write("victim", std::string("keep me"));
  std::filesystem::create_symlink(victim, PathOf("out.stb.q9tmp"));
  const CommandResult run = Q9flash("pack -o " + Quoted(PathOf("out.stb")) + " " + SetOfTwo());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadBytes(victim).size(), 7u);
  EXPECT_FALSE(std::filesystem::is_symlink(PathOf("out.stb")));
  EXPECT_EQ(ReadBytes(PathOf("out.stb")).size(), 64u + 70001 + 2048);
}

TEST_F(FileCommands, PackRefusesASetWithoutBothImages) {
  const CommandResult run = Q9flash("pack -o " + Quoted(PathOf("set.stb")) + " " +
                          Quoted(Write("q9.rom", Pattern(10, 1))));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "message: HEX or ROM file not found!\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::exists(PathOf("set.stb")));
}

TEST_F(FileCommands, ExportToAnUnwritablePlaceFails) {
  const CommandResult run = Q9flash("export --mcu " + Quoted(PathOf("no/dir/mcu.bin")) + " " +
                          Quoted(kFixtures + "/fw-srec16.hex"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "message: Error opening file: " + PathOf("no/dir/mcu.bin") +
                         ": No such file or directory\n");
}

TEST_F(FileCommands, UsageErrorsExitWithTwo) {
  for (const char* arguments : {"info", "export --mcu x", "pack a.hex", "info --bogus a.hex",
                                "export a.hex"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(Q9flash(arguments).status, 2);
  }
}

// With --json a usage error is JSON as well, whatever the command.
TEST_F(FileCommands, UsageErrorsAreJsonWhenJsonWasAskedFor) {
  for (const char* arguments : {"info --json", "info --json --bogus a.hex", "ports --json"}) {
    SCOPED_TRACE(arguments);
    const CommandResult run = Q9flash(arguments);
    EXPECT_EQ(run.status, 2);
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    EXPECT_TRUE(json["usage-error"].is_string());
  }
}

// The project's version, then the commit the program was built from.
TEST_F(FileCommands, VersionIsShown) {
  const CommandResult run = Q9flash("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("q9flash ") + q9::BuildVersion() + "\n");
  EXPECT_THAT(run.out, ::testing::MatchesRegex("q9flash 4\\.3(\\+g[0-9a-f]+(\\.dirty)?)?\n"));
}

// export and pack take the set whole or not at all: a file that fails to load stops them,
// and nothing is written.
struct StoppedSetCase {
  const char* name;
  std::function<std::string(FileCommands&)> files;
  const char* message;
};

class StoppedSet : public FileCommands, public ::testing::WithParamInterface<StoppedSetCase> {};

TEST_P(StoppedSet, ExportAndPackWriteNothing) {
  const std::string files = GetParam().files(*this);
  for (const std::string& command :
       {"pack -o " + Quoted(PathOf("out.stb")), "export --mcu " + Quoted(PathOf("out.bin")) +
                                                    " --q9 " + Quoted(PathOf("out.q9"))}) {
    SCOPED_TRACE(command);
    const CommandResult run = Q9flash(command + " " + files);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("message: " + std::string(GetParam().message), 0), 0u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.stb")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.bin")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.q9")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, StoppedSet,
    ::testing::Values(
        StoppedSetCase{"HalfReadHexThenRom",
                       [](FileCommands& f) {
                         return f.Quoted(f.Write("bad.hex", HexLine(0, 0, {1, 2, 3, 4}) + "\n" +
                                                                HexLine(0, 4, {5}, 1) + "\n")) +
                                " " + f.Quoted(f.Write("q9.rom", Pattern(100, 1)));
                       },
                       messages::kChecksumError},
        StoppedSetCase{"GoodHexThenRomTooLarge",
                       [](FileCommands& f) {
                         return f.Quoted(kFixtures + "/fw-srec16.hex") + " " +
                                f.Quoted(f.Write("big.rom", std::string(kImageSize + 1, 'x')));
                       },
                       messages::kFileTooLarge},
        StoppedSetCase{"RomThenMissingBin",
                       [](FileCommands& f) {
                         return f.Quoted(f.Write("q9.rom", Pattern(100, 1))) + " " +
                                f.Quoted(f.PathOf("missing.bin"));
                       },
                       messages::kErrorOpeningFile}),
    [](const auto& c) { return std::string(c.param.name); });

// A write that fails part-way (here: the file size limit of the shell) leaves no file that
// looks whole, and an earlier file of the name as it was.
TEST_F(FileCommands, AWriteThatFailsLeavesNoPartOfTheFile) {
  const std::string set = SetOfTwo();
  Write("kept.stb", std::string("earlier container"));
  for (const std::string& command :
       {"pack -o " + Quoted(PathOf("kept.stb")), "pack -o " + Quoted(PathOf("new.stb")),
        "export --mcu " + Quoted(PathOf("mcu.bin"))}) {
    SCOPED_TRACE(command);
    // SIGXFSZ ignored: the write fails with EFBIG instead of killing the program.
    const CommandResult run =
        Shell("trap '' XFSZ; ulimit -f 16; " + std::string(Q9FLASH_PATH) + " " + command + " " + set);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("message: Error writing file: ", 0), 0u) << run.err;
  }
  const std::string earlier = "earlier container";
  EXPECT_EQ(ReadBytes(PathOf("kept.stb")), std::vector<uint8_t>(earlier.begin(), earlier.end()));
  EXPECT_FALSE(std::filesystem::exists(PathOf("new.stb")));
  EXPECT_FALSE(std::filesystem::exists(PathOf("mcu.bin")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);  // kept.stb, q9.rom
}

}  // namespace
}  // namespace q9::test
