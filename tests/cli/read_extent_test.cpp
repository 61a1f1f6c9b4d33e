// How far read-q9 reads: --length as given or "all", and by default the Q9 image of the
// last Download to the port that ended OK!, as the record names it and as its files still
// are.
#include "cli/read_extent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/sha256.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/scratch_dir.h"

namespace q9::cli {
namespace {

namespace fs = std::filesystem;

TEST(ReadLength, AllOrWholeKiBUpTo16MiB) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  for (const Case& c : {Case{"all", 0}, Case{"1048576", 1048576}, Case{"4MiB", 4u << 20},
                        Case{"512KiB", 512u << 10}, Case{"16MiB", 16u << 20}, Case{"1000", std::nullopt},
                        Case{"0", std::nullopt}, Case{"17MiB", std::nullopt}, Case{"ALL!", std::nullopt},
                        Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    std::string problem;
    EXPECT_EQ(ParseReadLength(c.text, &problem), c.bytes);
    EXPECT_EQ(problem.empty(), c.bytes.has_value()) << problem;
  }
}

class RecordedExtentTest : public ::testing::Test {
 protected:
  RecordedExtentTest() {
    Write("fw.bin", test::AsProgram(test::PseudoRandomBytes(3000, 5)));
    Write("small.rom", test::PseudoRandomBytes(5000, 6));
    Write("large.rom", test::PseudoRandomBytes(9 * 1024, 7));
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  }
  // A record as download --log writes it, of files in the scratch folder.
  std::string Record(const std::string& port, const char* verdict, const std::vector<const char*>& files) const {
    std::string list;
    for (const char* file : files) {
      std::ifstream in(dir / file, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      list += std::string(list.empty() ? "" : ",") + "{\"name\":\"" + (dir / file).string() +
              "\",\"size\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" + Sha256Hex(bytes) + "\"}";
    }
    return "{\"time\":\"2024-05-01T08:00:00Z\",\"port\":\"" + port + "\",\"files\":[" + list +
           "],\"verdict\":\"" + verdict + "\"}\n";
  }

  test::ScratchDir scratch{"read-extent"};
  const fs::path dir = scratch.Path();
};

TEST_F(RecordedExtentTest, TheLastImageWrittenIntoThePortInWholeKiB) {
  struct Case {
    const char* name;
    std::string log;
    uint32_t length;
    const char* said;
  };
  const Case cases[] = {
      {"the last OK! of the port", Record("sim", "OK!", {"fw.bin", "large.rom"}) + Record("sim", "OK!", {"small.rom"}),
       5 * 1024, "5 KiB, the Q9 image of the last Download to sim ("},
      {"another port's and an ERROR! are not it",
       Record("sim", "OK!", {"small.rom"}) + Record("sim2", "OK!", {"large.rom"}) +
           Record("sim", "ERROR!", {"large.rom"}) + Record("sim", "stopped", {"large.rom"}),
       5 * 1024, "5 KiB"},
      {"an MCU-only set leaves the earlier image", Record("sim", "OK!", {"large.rom"}) + Record("sim", "OK!", {"fw.bin"}),
       9 * 1024, "9 KiB"},
      {"lines that are no records are passed", "not json\n{\"port\":\"sim\"\n" + Record("sim", "OK!", {"small.rom"}) + "\n",
       5 * 1024, "5 KiB"},
      {"no Download to the port", Record("sim2", "OK!", {"small.rom"}), 0,
       "the record holds no Download to sim that ended OK!"},
      {"only MCU-only sets", Record("sim", "OK!", {"fw.bin"}), 0, "wrote no Q9 flash image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream log(c.log);
    const RecordedExtent extent = ExtentFromRecord(log, "sim");
    EXPECT_EQ(extent.length, c.length);
    EXPECT_NE(extent.said.find(c.said), std::string::npos) << extent.said;
  }
}

// A file changed or gone since the Download says nothing of what the chips hold: the whole
// chip is read, and the note says why.
TEST_F(RecordedExtentTest, FilesNotAsRecordedTellNothing) {
  const std::string log = Record("sim", "OK!", {"fw.bin", "small.rom"});
  Write("small.rom", test::PseudoRandomBytes(5000, 99));
  std::istringstream changed(log);
  RecordedExtent extent = ExtentFromRecord(changed, "sim");
  EXPECT_EQ(extent.length, 0u);
  EXPECT_NE(extent.said.find("are not here as they were written"), std::string::npos) << extent.said;

  fs::remove(dir / "small.rom");
  std::istringstream gone(log);
  extent = ExtentFromRecord(gone, "sim");
  EXPECT_EQ(extent.length, 0u);
  EXPECT_NE(extent.said.find("are not here as they were written"), std::string::npos) << extent.said;
}

}  // namespace
}  // namespace q9::cli
