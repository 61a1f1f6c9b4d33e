// Raw MCU and ROM files: whole-image replacement, the 4 MiB limit, the other side untouched.
#include "images/raw_loaders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "images/load_file.h"
#include "images/messages.h"
#include "tests/images/file_fixture.h"

namespace q9::test {
namespace {

// True when each byte from index from to the end is 0xFF, the fill of unused image space. With
// from equal to the size there is nothing to check and the result is true.
bool AllFF(const std::vector<uint8_t>& image, size_t from) {
  return std::all_of(image.begin() + static_cast<long>(from), image.end(),
                     [](uint8_t b) { return b == 0xFF; });
}

class RawFile : public FileFixture {};

TEST_F(RawFile, SmallerFileReplacesTheWholeImage) {
  // The larger file goes first so that bytes 1000 to 4999 hold old data. If the second load only
  // copied its 1000 bytes over them, the fill check below would fail.
  LoadChosenFile(store_, ui_, Write("big.bin", Pattern(5000, 3)));
  const auto small = Pattern(1000, 100);
  EXPECT_TRUE(LoadChosenFile(store_, ui_, Write("small.bin", small)));
  EXPECT_EQ(store_.McuLength, 1000u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), store_.mcuImage.begin()));
  EXPECT_TRUE(AllFF(store_.mcuImage, 1000));
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(RawFile, McuAndRomFilesFormASetOfTwo) {
  const auto mcu = Pattern(300, 1);
  const auto rom = Pattern(700, 2);
  LoadChosenFile(store_, ui_, Write("fw.bin", mcu));
  LoadChosenFile(store_, ui_, Write("q9.rom", rom));
  EXPECT_EQ(store_.McuLength, 300u);
  EXPECT_EQ(store_.Q9Length, 700u);
  EXPECT_TRUE(std::equal(mcu.begin(), mcu.end(), store_.mcuImage.begin()));
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), store_.q9Image.begin()));
  EXPECT_EQ(store_.mcuLabel, "fw.bin");
  EXPECT_EQ(store_.q9Label, "q9.rom");
  EXPECT_EQ(ui_.label1, "fw.bin");
  EXPECT_EQ(ui_.label2, "q9.rom");
  // The store has one kind for both sides, and it follows the latest load: Rom here, then RawMcu
  // after the next MCU file, although the ROM image is still held.
  EXPECT_EQ(store_.loadedKind, LoadedKind::Rom);

  // A new MCU file leaves the ROM side as it was.
  LoadChosenFile(store_, ui_, Write("fw2.txt", Pattern(10, 5)));
  EXPECT_EQ(store_.Q9Length, 700u);
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), store_.q9Image.begin()));
  EXPECT_EQ(store_.q9Label, "q9.rom");
  EXPECT_EQ(store_.loadedKind, LoadedKind::RawMcu);
}

// An empty file counts as a successful load, not as an error: it wipes the 64 bytes loaded before,
// and label and kind follow it.
TEST_F(RawFile, EmptyRomFileGivesAnEmptyImage) {
  LoadChosenFile(store_, ui_, Write("old.rom", Pattern(64, 1)));
  EXPECT_TRUE(LoadChosenFile(store_, ui_, Write("empty.rom", std::string())));
  EXPECT_EQ(store_.Q9Length, 0u);
  EXPECT_TRUE(AllFF(store_.q9Image, 0));
  EXPECT_EQ(store_.q9Label, "empty.rom");
  EXPECT_EQ(store_.loadedKind, LoadedKind::Rom);
}

TEST_F(RawFile, SizeLimitIsFourMiB) {
  struct Case {
    const char* name;
    size_t size;
    bool accepted;
  };
  // The limit is inclusive: kImageSize bytes are accepted and one byte more is refused, on the MCU
  // side and the ROM side alike.
  for (const Case c : {Case{"exact.bin", kImageSize, true}, Case{"exact.rom", kImageSize, true},
                       Case{"over.bin", kImageSize + 1, false},
                       Case{"over.rom", kImageSize + 1, false}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new store and recorder, so neither an image nor a message from the
    // case before can satisfy the checks.
    store_ = ImageStore{};
    ui_ = RecordingUi{};
    const auto before = Pattern(32, 9);
    // Both sides get 32 known bytes, so whichever side the case aims at has content that a refusal
    // must preserve.
    LoadChosenFile(store_, ui_, Write("before.bin", before));
    LoadChosenFile(store_, ui_, Write("before.rom", before));
    EXPECT_EQ(LoadChosenFile(store_, ui_, Write(c.name, std::string(c.size, '\x42'))), c.accepted);
    // Selects the side to inspect by the same rule the loader follows: .rom goes to the Q9 image,
    // .bin to the MCU image.
    const bool rom = std::string(c.name).ends_with(".rom");
    const auto& image = rom ? store_.q9Image : store_.mcuImage;
    const uint32_t length = rom ? store_.Q9Length : store_.McuLength;
    if (c.accepted) {
      EXPECT_TRUE(ui_.messages.empty());
      EXPECT_EQ(length, kImageSize);
      // The last byte differs from the 0xFF fill, which shows that the file was read right to the
      // end of the image.
      EXPECT_EQ(image.back(), 0x42);
    } else {
      EXPECT_EQ(ui_.messages, std::vector<std::string>{messages::kFileTooLarge});
      // A refused file must leave no trace: the length is still 32, the old bytes are in place and
      // the rest is still fill, so no part of the oversized data was copied in.
      EXPECT_EQ(length, before.size());
      EXPECT_TRUE(std::equal(before.begin(), before.end(), image.begin()));
      EXPECT_TRUE(AllFF(image, before.size()));
    }
  }
}

TEST_F(RawFile, UnreadableNamesChangeNothing) {
  const auto before = Pattern(32, 9);
  LoadChosenFile(store_, ui_, Write("before.bin", before));
  std::filesystem::create_directory(dir_ / "folder.bin");
  for (const std::string& name : {PathOf("missing.bin"), PathOf("folder.bin"), std::string()}) {
    SCOPED_TRACE(name);
    // A new recorder for each name lets the check below demand exactly one message per attempt.
    ui_ = RecordingUi{};
    EXPECT_FALSE(LoadChosenFile(store_, ui_, name));
    EXPECT_EQ(ui_.messages, std::vector<std::string>{messages::kErrorOpeningFile});
    EXPECT_EQ(store_.McuLength, before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), store_.mcuImage.begin()));
  }
}

}  // namespace
}  // namespace q9::test
