// The STB container: header layout, Save as and its rule, loading, refusals.
#include "images/stb_container.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "images/load_file.h"
#include "images/messages.h"
#include "tests/images/file_fixture.h"

namespace q9::test {
namespace {

// Builds the expected 64 bytes by hand, independently of BuildStbHeader: 4 of signature, 12 of
// 0xFF, 16 hex digits for the two lengths, 32 of 0xFF. The explicit count of 4 keeps the zero
// byte, at which a plain string literal would end.
std::string Header(const std::string& lengths16) {
  std::string header("STB\0", 4);
  header += std::string(12, '\xFF') + lengths16 + std::string(32, '\xFF');
  return header;
}

// Stands in for the Save as dialog: gives the same answer on each call, or nullopt for Cancel. If
// asked is given, it counts the calls and must outlive the returned callable.
AskFileName Answer(std::optional<std::string> name, int* asked = nullptr) {
  return [name, asked] {
    if (asked) ++*asked;
    return name;
  };
}

TEST(StbHeader, LayoutOfTheFirst64Bytes) {
  // The lengths are written as eight upper-case hex digits each, MCU first: 27632 is 0x6BF0, hence
  // 00006BF0, and 0x200000 gives 00200000.
  const auto header = BuildStbHeader({27632, 0x200000});
  const std::string text(header.begin(), header.end());
  EXPECT_EQ(text, Header("00006BF000200000"));
}

TEST(StbHeader, LengthsReadInEitherCase) {
  const auto lengths = ParseStbHeader(Header("00abcdef0000FFFF"));
  ASSERT_TRUE(lengths);
  EXPECT_EQ(lengths->mcuLength, 0xABCDEFu);
  EXPECT_EQ(lengths->q9Length, 0xFFFFu);
}

class StbFile : public FileFixture {
 protected:
  // A set of two images, loaded from a HEX file and a ROM file.
  void LoadSetOfTwo() {
    // The HEX data leaves a gap: 16 bytes at 0 and 5 bytes at 0x40. The length runs to the end of
    // the highest data, 0x40 + 5 = 0x45, and is not the 21 bytes present.
    LoadChosenFile(store_, ui_, Write("fw.hex", HexLine(0, 0, Pattern(16, 1)) + "\n" +
                                                    HexLine(0, 0x40, Pattern(5, 2)) + "\n:00000001FF\n"));
    LoadChosenFile(store_, ui_, Write("q9.rom", Pattern(3000, 7)));
    ASSERT_EQ(store_.McuLength, 0x45u);
    ASSERT_EQ(store_.Q9Length, 3000u);
  }
};

TEST_F(StbFile, SaveThenLoadGivesBackBothImagesByteForByte) {
  LoadSetOfTwo();
  const ImageStore saved = store_;
  const std::string path = PathOf("set.stb");
  Saveas1Click(store_, ui_, Answer(path));
  EXPECT_TRUE(ui_.messages.empty());
  const auto file = ReadBytes(path);
  // The header is followed by the used part of each image only, 64 + 69 + 3000 = 3133 bytes, not
  // by two full 4 MiB images.
  EXPECT_EQ(file.size(), 64u + 0x45 + 3000);
  // The lengths sit at offsets 16 to 31: 0x45 for the MCU image, then 3000 as 0xBB8.
  EXPECT_EQ(std::string(file.begin() + 16, file.begin() + 32), "0000004500000BB8");

  // Loading into a new store proves that the contents come from the file and not from what store_
  // still holds.
  ImageStore loaded;
  RecordingUi ui;
  EXPECT_TRUE(LoadChosenFile(loaded, ui, path));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(loaded.McuLength, saved.McuLength);
  EXPECT_EQ(loaded.Q9Length, saved.Q9Length);
  // Comparing the full images also covers the gap between the HEX records and the fill past each
  // length.
  EXPECT_EQ(loaded.mcuImage, saved.mcuImage);
  EXPECT_EQ(loaded.q9Image, saved.q9Image);
  EXPECT_EQ(loaded.loadedKind, LoadedKind::Stb);
  EXPECT_EQ(loaded.mcuLabel, "set.stb");
}

TEST_F(StbFile, LoadingFillsBothImagesFirst) {
  LoadSetOfTwo();
  // Both sides now hold more than the container brings, 9000 and 3000 bytes, so leftovers would
  // show behind the 4 new MCU bytes and in the whole Q9 image.
  LoadChosenFile(store_, ui_, Write("big.bin", Pattern(9000, 3)));
  // A container with an MCU image of 4 bytes and no Q9 image.
  EXPECT_TRUE(LoadChosenFile(store_, ui_, Write("a.stb", Header("0000000400000000") + "ABCD")));
  EXPECT_EQ(store_.McuLength, 4u);
  EXPECT_EQ(store_.Q9Length, 0u);
  EXPECT_EQ(std::string(store_.mcuImage.begin(), store_.mcuImage.begin() + 4), "ABCD");
  EXPECT_TRUE(std::all_of(store_.mcuImage.begin() + 4, store_.mcuImage.end(),
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(store_.q9Image.begin(), store_.q9Image.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(StbFile, BytesAfterTheImagesAreIgnored) {
  EXPECT_TRUE(LoadChosenFile(store_, ui_,
                             Write("a.stb", Header("0000000200000001") + "ABC" + "trailing")));
  EXPECT_EQ(store_.McuLength, 2u);
  // The Q9 image starts right behind the MCU image, without padding: with lengths 2 and 1, AB goes
  // to the MCU side and C, at file offset 66, to the Q9 side.
  EXPECT_EQ(store_.q9Image[0], 'C');
}

struct BadContainer {
  const char* what;
  std::string content;
};

// Derives from StbFile to get LoadSetOfTwo, so each bad container meets a store that has two
// images to lose.
class StbRefused : public StbFile, public ::testing::WithParamInterface<BadContainer> {};

TEST_P(StbRefused, StoreStaysAsItWas) {
  LoadSetOfTwo();
  const ImageStore before = store_;
  EXPECT_FALSE(LoadChosenFile(store_, ui_, Write("bad.stb", GetParam().content)));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{messages::kErrorStbFile});
  EXPECT_EQ(store_.McuLength, before.McuLength);
  EXPECT_EQ(store_.Q9Length, before.Q9Length);
  EXPECT_EQ(store_.mcuImage, before.mcuImage);
  EXPECT_EQ(store_.q9Image, before.q9Image);
  // Label and kind follow the chosen file all the same.
  EXPECT_EQ(store_.mcuLabel, "bad.stb");
  EXPECT_EQ(store_.loadedKind, LoadedKind::Stb);
}

// Each container breaks one rule. 0x00400001 is one byte over 4 MiB. Two lengths of 0x10 promise
// 32 bytes where 10 follow. The header cut at 40 bytes still contains both lengths, and they are
// zero, yet it is refused because all 64 bytes must be there.
INSTANTIATE_TEST_SUITE_P(
    Containers, StbRefused,
    ::testing::Values(
        BadContainer{"empty", ""},
        BadContainer{"white space only", "  \r\n\t "},
        BadContainer{"STBX", "STBX" + Header("0000000000000000").substr(4)},
        BadContainer{"other token", "HEX" + Header("0000000100000001").substr(3) + "AB"},
        BadContainer{"ends before the lengths", std::string("STB\0\xFF\xFF", 6)},
        BadContainer{"lengths not hex", Header("00000g0100000001") + "AB"},
        BadContainer{"only one length", Header("00000001").substr(0, 24) + "  "},
        BadContainer{"MCU length over 4 MiB", Header("0040000100000000") + "AB"},
        BadContainer{"Q9 length over 4 MiB", Header("00000000FFFFFFFF") + "AB"},
        BadContainer{"shorter than its lengths", Header("0000001000000010") + "0123456789"},
        BadContainer{"header cut short", Header("0000000000000000").substr(0, 40)}),
    [](const auto& p) {
      std::string name = p.param.what;
      // Test names may not contain spaces, so "white space only" becomes white_space_only. The
      // descriptions must stay distinct after this, since GoogleTest requires unique names. The
      // cast is needed because isalnum is undefined for negative char values.
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(StbFile, SaveAsNeedsBothImages) {
  struct Case {
    uint32_t mcu, q9;
  };
  for (const Case c : {Case{0, 0}, Case{10, 0}, Case{0, 10}}) {
    // The lengths are set directly, with no file loaded; a zero on either side is enough to refuse
    // the save.
    store_.McuLength = c.mcu;
    store_.Q9Length = c.q9;
    ui_ = RecordingUi{};
    int asked = 0;
    Saveas1Click(store_, ui_, Answer(PathOf("set.stb"), &asked));
    EXPECT_EQ(ui_.messages, std::vector<std::string>{messages::kHexOrRomNotFound});
    // The refusal must come before the dialog: the user is not asked for a name that could not be
    // used.
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(std::filesystem::exists(PathOf("set.stb")));
  }
}

TEST_F(StbFile, SaveAsCancelledWritesNothing) {
  LoadSetOfTwo();
  Saveas1Click(store_, ui_, Answer(std::nullopt));
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(store_.mcuLabel, "fw.hex");
  // The folder holds just the two files that LoadSetOfTwo wrote, fw.hex and q9.rom.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(StbFile, SaveAsShowsTheFullNameOfTheLastLoadedFile) {
  LoadSetOfTwo();
  Saveas1Click(store_, ui_, Answer(PathOf("set.stb")));
  // After a save, label 1 takes the full path of the last opened file, here the ROM file, and not
  // the name saved to. The Q9 label and the kind stay as the load left them.
  EXPECT_EQ(store_.mcuLabel, PathOf("q9.rom"));
  EXPECT_EQ(ui_.label1, PathOf("q9.rom"));
  EXPECT_EQ(store_.q9Label, "q9.rom");
  EXPECT_EQ(store_.loadedKind, LoadedKind::Rom);
}

// The chosen name is used as given, with no extension added. On loading, the missing extension
// selects the raw MCU reader, which takes the container's 3133 bytes, header included, as the
// image.
TEST_F(StbFile, SavedNameWithoutExtensionLoadsAsRawMcuFile) {
  LoadSetOfTwo();
  Saveas1Click(store_, ui_, Answer(PathOf("set")));
  ImageStore loaded;
  EXPECT_TRUE(LoadChosenFile(loaded, ui_, PathOf("set")));
  EXPECT_EQ(loaded.loadedKind, LoadedKind::RawMcu);
  EXPECT_EQ(loaded.McuLength, 64u + 0x45 + 3000);
}

TEST_F(StbFile, SaveFailuresAreShownAndLabelStillSet) {
  LoadSetOfTwo();
  struct Case {
    std::string path;
    const char* message;
  };
  std::vector<Case> cases{{PathOf("no-such-dir/set.stb"), messages::kErrorOpeningFile}};
  // On Linux, /dev/full opens normally but fails each write as if the disk were full, which
  // reaches the write error and not the open error. The case is added only where that device
  // exists.
  if (std::filesystem::exists("/dev/full")) cases.push_back({"/dev/full", messages::kErrorWritingFile});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ui_ = RecordingUi{};
    // Clearing the label first proves that this failed save set it, and not the one in the round
    // before.
    store_.mcuLabel.clear();
    Saveas1Click(store_, ui_, Answer(c.path));
    EXPECT_EQ(ui_.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(store_.mcuLabel, PathOf("q9.rom"));
  }
}

}  // namespace
}  // namespace q9::test
