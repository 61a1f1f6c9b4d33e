// q9flash info, export and pack, run as a program: output lines and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tests/images/file_fixture.h"

namespace q9::test {
namespace {

struct CommandResult {
  int status;
  std::string out;
};

CommandResult Q9flash(const std::string& arguments) {
  const std::string command = std::string(Q9FLASH_PATH) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return {-1, {}};
  std::string out;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  const int raw = pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out};
}

const std::string kFixtures = Q9_IMAGES_FIXTURE_DIR;

class FileCommands : public FileFixture {
 protected:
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
            "kind: 3\nmcu-length: 70001\nq9-length: 2048\nmcu-label: fw-srec16.hex\n"
            "q9-label: q9.rom\n");
}

TEST_F(FileCommands, InfoListsEveryMessageBoxAndFails) {
  const std::string badHex = Write("bad.hex", HexLine(0, 0, {1, 2, 3, 4}) + "\n" +
                                                  HexLine(0, 4, {5}, 1) + "\n");
  const CommandResult run = Q9flash("info " + Quoted(PathOf("missing.rom")) + " " + Quoted(badHex));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "message: Error opening file\nmessage: Checksum Error reading Hexfile\n"
            "kind: 1\nmcu-length: 4\nq9-length: 0\nmcu-label: bad.hex\nq9-label: missing.rom\n");
}

TEST_F(FileCommands, InfoAsJson) {
  const CommandResult run = Q9flash("info --json " + SetOfTwo() + " " + Quoted(PathOf("gone.stb")));
  EXPECT_EQ(run.status, 1);
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["messages"], nlohmann::json::array({"Error opening file"}));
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

TEST_F(FileCommands, PackRefusesASetWithoutBothImages) {
  const CommandResult run = Q9flash("pack -o " + Quoted(PathOf("set.stb")) + " " +
                          Quoted(Write("q9.rom", Pattern(10, 1))));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "message: HEX or ROM file not found!\n");
  EXPECT_FALSE(std::filesystem::exists(PathOf("set.stb")));
}

TEST_F(FileCommands, ExportToAnUnwritablePlaceFails) {
  const CommandResult run = Q9flash("export --mcu " + Quoted(PathOf("no/dir/mcu.bin")) + " " +
                          Quoted(kFixtures + "/fw-srec16.hex"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "message: Error opening file\n");
}

TEST_F(FileCommands, UsageErrorsExitWithTwo) {
  for (const char* arguments : {"info", "export --mcu x", "pack a.hex", "info --bogus a.hex"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(Q9flash(arguments).status, 2);
  }
}

}  // namespace
}  // namespace q9::test
