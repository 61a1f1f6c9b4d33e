// Files that are not firmware images: a linker's ELF output, FIFOs, devices, folders and
// HEX files too large to be one. Each is refused with a message, at once, and the store
// keeps the images it held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "images/hex_reader.h"
#include "images/load_file.h"
#include "images/messages.h"
#include "tests/images/file_fixture.h"

namespace q9::test {
namespace {

namespace fs = std::filesystem;

struct NotAnImageCase {
  const char* name;
  // Makes the input in the scratch folder and returns its path.
  std::function<std::string(FileFixture&, const fs::path& dir)> make;
  const char* message;
  const char* detail;  // the end of the detail the command line shows; nullptr: none
};

std::string ElfHeader() { return std::string("\x7F" "ELF\x01\x01\x01", 7) + std::string(57, '\0'); }

const NotAnImageCase kCases[] = {
    {"ElfAsMcuFile",
     [](FileFixture&, const fs::path& dir) {
       std::ofstream(dir / "fw.elf", std::ios::binary) << ElfHeader() << std::string(500, 'x');
       return (dir / "fw.elf").string();
     },
     messages::kElfFile, nullptr},
    {"ElfNamedBin",
     [](FileFixture&, const fs::path& dir) {
       std::ofstream(dir / "fw.bin", std::ios::binary) << ElfHeader();
       return (dir / "fw.bin").string();
     },
     messages::kElfFile, nullptr},
    {"FifoAsHex",
     [](FileFixture&, const fs::path& dir) {
       mkfifo((dir / "pipe.hex").c_str(), 0600);
       return (dir / "pipe.hex").string();
     },
     messages::kErrorOpeningFile, "pipe.hex: not a regular file"},
    {"FifoAsRom",
     [](FileFixture&, const fs::path& dir) {
       mkfifo((dir / "pipe.rom").c_str(), 0600);
       return (dir / "pipe.rom").string();
     },
     messages::kErrorOpeningFile, "pipe.rom: not a regular file"},
    {"FifoAsStb",
     [](FileFixture&, const fs::path& dir) {
       mkfifo((dir / "pipe.stb").c_str(), 0600);
       return (dir / "pipe.stb").string();
     },
     messages::kErrorOpeningFile, "pipe.stb: not a regular file"},
    {"EndlessDevice", [](FileFixture&, const fs::path&) { return std::string("/dev/zero"); },
     messages::kErrorOpeningFile, "/dev/zero: not a regular file"},
    {"LinkToAnEndlessDevice",
     [](FileFixture&, const fs::path& dir) {
       fs::create_symlink("/dev/zero", dir / "zero.rom");
       return (dir / "zero.rom").string();
     },
     messages::kErrorOpeningFile, "zero.rom: not a regular file"},
    {"Folder",
     [](FileFixture&, const fs::path& dir) {
       fs::create_directory(dir / "folder.hex");
       return (dir / "folder.hex").string();
     },
     messages::kErrorOpeningFile, "folder.hex: is a directory"},
    {"Missing", [](FileFixture&, const fs::path& dir) { return (dir / "gone.bin").string(); },
     messages::kErrorOpeningFile, "gone.bin: No such file or directory"},
    // A sparse file: large on paper, nothing on disk. It is refused by its size alone.
    {"HexFarLargerThanAnImage",
     [](FileFixture&, const fs::path& dir) {
       std::ofstream(dir / "huge.hex") << ":0400000001020304F2\n";
       fs::resize_file(dir / "huge.hex", uintmax_t{1} << 30);
       return (dir / "huge.hex").string();
     },
     messages::kHexFileTooLarge, nullptr},
    {"HexJustOverTheLimit",
     [](FileFixture&, const fs::path& dir) {
       std::ofstream(dir / "over.hex") << ":0400000001020304F2\n";
       fs::resize_file(dir / "over.hex", kMaxHexFileBytes + 1);
       return (dir / "over.hex").string();
     },
     messages::kHexFileTooLarge, nullptr},
};

class NotAnImage : public FileFixture, public ::testing::WithParamInterface<NotAnImageCase> {};

TEST_P(NotAnImage, RefusedWithAMessageAndTheStoreKeepsItsImages) {
  const NotAnImageCase& c = GetParam();
  const auto mcu = Pattern(300, 1);
  const auto rom = Pattern(700, 2);
  ASSERT_TRUE(LoadChosenFile(store_, ui_, Write("good.bin", mcu)));
  ASSERT_TRUE(LoadChosenFile(store_, ui_, Write("good.rom", rom)));
  ui_ = RecordingUi{};

  EXPECT_FALSE(LoadChosenFile(store_, ui_, c.make(*this, dir_)));
  ASSERT_EQ(ui_.messages, std::vector<std::string>{c.message});
  if (c.detail) {
    EXPECT_TRUE(ui_.details[0].ends_with(c.detail)) << ui_.details[0];
  }
  EXPECT_EQ(store_.McuLength, mcu.size());
  EXPECT_EQ(store_.Q9Length, rom.size());
  EXPECT_TRUE(std::equal(mcu.begin(), mcu.end(), store_.mcuImage.begin()));
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), store_.q9Image.begin()));
  // What the store holds is not what was chosen: a Download is refused until a load succeeds.
  EXPECT_TRUE(store_.mcuLoadFailed || store_.q9LoadFailed);
}

INSTANTIATE_TEST_SUITE_P(Inputs, NotAnImage, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

class HexSizeLimit : public FileFixture {};

TEST_F(HexSizeLimit, AFileAtTheLimitIsStillRead) {
  std::string text = ":0400000001020304F2\n";
  text.resize(kMaxHexFileBytes - 11, '\n');  // empty lines are skipped
  text += ":00000001FF";
  EXPECT_TRUE(LoadChosenFile(store_, ui_, Write("padded.hex", text)));
  EXPECT_EQ(store_.McuLength, 4u);
  EXPECT_FALSE(store_.mcuLoadFailed);
}

}  // namespace
}  // namespace q9::test
