// Whole-file writes that cannot be aimed: the temporary beside the file is created new, under
// a name no one can foresee, and what a killed write left behind can be cleared.
#include "images/whole_file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/images/file_fixture.h"

namespace q9::test {
namespace {

namespace fs = std::filesystem;

class WholeFileWriter : public FileFixture {
 protected:
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
};

// A link planted at the name a fixed temporary would have had: the file it points at stays
// as it was, and the output is a file of its own, not a link.
TEST_F(WholeFileWriter, ALinkBesideTheOutputIsNeverWrittenThrough) {
  const std::string victim = Write("victim", std::string("keep me"));
  fs::create_symlink(victim, PathOf("out.stb.q9tmp"));
  const std::vector<uint8_t> bytes = Pattern(3000, 1);
  ASSERT_TRUE(WriteWholeFile(PathOf("out.stb"), {bytes}).ok());
  EXPECT_EQ(ReadBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(fs::is_symlink(PathOf("out.stb")));
  EXPECT_EQ(ReadBytes(PathOf("out.stb")), bytes);
  EXPECT_EQ(Names(), (std::set<std::string>{"victim", "out.stb.q9tmp", "out.stb"})) << "no temporary left";
}

// Writes of one name in a row each take a temporary of their own; none is left.
TEST_F(WholeFileWriter, EveryWriteTakesANewTemporaryAndLeavesNone) {
  for (uint8_t start = 0; start < 3; ++start) {
    const std::vector<uint8_t> bytes = Pattern(100, start);
    ASSERT_TRUE(WriteWholeFile(PathOf("out.bin"), {bytes}).ok());
    EXPECT_EQ(ReadBytes(PathOf("out.bin")), bytes);
  }
  EXPECT_EQ(Names(), std::set<std::string>{"out.bin"});
}

// A file that must be new never replaces what has its name, a file or a link that points
// nowhere, and leaves no temporary; at a free name it is written whole.
TEST_F(WholeFileWriter, ANewFileNeverReplacesWhatHasItsName) {
  const std::string earlier = Write("taken.rom", std::string("earlier"));
  fs::create_symlink(PathOf("nowhere"), PathOf("dangling.rom"));
  const std::vector<uint8_t> bytes = Pattern(3000, 2);
  for (const char* name : {"taken.rom", "dangling.rom"}) {
    const WholeFileWrite w = WriteNewWholeFile(PathOf(name), {bytes});
    EXPECT_FALSE(w.ok()) << name;
    EXPECT_EQ(w.failure, "File exists") << name;
  }
  EXPECT_EQ(ReadBytes(earlier), (std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_FALSE(fs::exists(PathOf("nowhere"))) << "nothing written through the link";
  ASSERT_TRUE(WriteNewWholeFile(PathOf("free.rom"), {bytes}).ok());
  EXPECT_EQ(ReadBytes(PathOf("free.rom")), bytes);
  EXPECT_EQ(Names(), (std::set<std::string>{"taken.rom", "dangling.rom", "free.rom"})) << "no temporary left";
}

// What a killed write left beside its file goes, and nothing else: not another file's
// temporaries, not a name that merely looks alike, and never what a link points at.
TEST_F(WholeFileWriter, LeftTemporariesOfAFileAreRemoved) {
  const std::string victim = Write("victim", std::string("keep me"));
  Write("mcu-flash.bin.q9tmp-0123456789abcdef", std::string("half"));
  fs::create_symlink(victim, PathOf("mcu-flash.bin.q9tmp-fedcba9876543210"));
  Write("chip-1.bin.q9tmp-0123456789abcdef", std::string("half"));
  Write("mcu-flash.bin.q9tmp-short", std::string("not ours"));
  Write("mcu-flash.bin", std::string("the file itself"));
  RemoveLeftTemporaries(PathOf("mcu-flash.bin"));
  EXPECT_EQ(Names(), (std::set<std::string>{"victim", "chip-1.bin.q9tmp-0123456789abcdef",
                                            "mcu-flash.bin.q9tmp-short", "mcu-flash.bin"}));
  EXPECT_EQ(ReadBytes(victim).size(), 7u);
}

}  // namespace
}  // namespace q9::test
