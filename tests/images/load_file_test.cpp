// Load File: the reader, label and kind chosen by the file name alone.
#include "images/load_file.h"

#include <gtest/gtest.h>

#include "images/messages.h"
#include "tests/images/file_fixture.h"

namespace q9::test {
namespace {

// One file name and what it must lead to. The path is relative to the scratch folder, while shown
// is the bare name, because the label never carries the folder in these cases.
struct NameCase {
  std::string path;
  LoadedKind kind;
  int label;          // 1 or 2
  std::string shown;  // the label's text
};

class LoadFileByName : public FileFixture, public ::testing::WithParamInterface<NameCase> {};

// Names that do not exist: the message, then the label and the kind of the branch, and the
// images untouched.
TEST_P(LoadFileByName, BranchLabelAndKind) {
  const NameCase& c = GetParam();
  // The copy is compared with the store after the failed open, whole image against whole image, so
  // a loader that clears or fills before opening would be caught.
  const ImageStore before = store_;
  EXPECT_FALSE(LoadChosenFile(store_, ui_, PathOf(c.path)));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{messages::kErrorOpeningFile});
  EXPECT_EQ(store_.loadedKind, c.kind);
  EXPECT_EQ(store_.openFileName, PathOf(c.path));
  // Label 1 goes with mcuLabel and label 2 with q9Label. The store's text and the one on screen
  // must agree, and the other side must stay blank.
  const std::string& storeLabel = c.label == 1 ? store_.mcuLabel : store_.q9Label;
  const std::string& otherLabel = c.label == 1 ? store_.q9Label : store_.mcuLabel;
  EXPECT_EQ(storeLabel, c.shown);
  EXPECT_EQ(otherLabel, "");
  EXPECT_EQ(c.label == 1 ? ui_.label1 : ui_.label2, c.shown);
  EXPECT_EQ(store_.McuLength, 0u);
  EXPECT_EQ(store_.Q9Length, 0u);
  EXPECT_EQ(store_.mcuImage, before.mcuImage);
  EXPECT_EQ(store_.q9Image, before.q9Image);
}

// The kind depends on the last extension in any letter case: fw.new.rom is Rom, but fw.rom.bak is
// RawMcu. The whole extension must match, so fw.hexx is not Hex. Whatever is not recognised here
// falls back to RawMcu, and only Rom uses label 2.
INSTANTIATE_TEST_SUITE_P(
    Names, LoadFileByName,
    ::testing::Values(NameCase{"fw.hex", LoadedKind::Hex, 1, "fw.hex"},
                      NameCase{"FW.HEX", LoadedKind::Hex, 1, "FW.HEX"},
                      NameCase{"fw.Hex", LoadedKind::Hex, 1, "fw.Hex"},
                      NameCase{"set.StB", LoadedKind::Stb, 1, "set.StB"},
                      NameCase{"data.rom", LoadedKind::Rom, 2, "data.rom"},
                      NameCase{"fw.new.rom", LoadedKind::Rom, 2, "fw.new.rom"},
                      NameCase{"fw.rom.bak", LoadedKind::RawMcu, 1, "fw.rom.bak"},
                      NameCase{"fw.bin", LoadedKind::RawMcu, 1, "fw.bin"},
                      NameCase{"fw.txt", LoadedKind::RawMcu, 1, "fw.txt"},
                      NameCase{"fw", LoadedKind::RawMcu, 1, "fw"},
                      NameCase{"fw.hexx", LoadedKind::RawMcu, 1, "fw.hexx"}));

TEST(FileNames, ExtensionIsTakenAfterTheLastDirectorySeparator) {
  struct Case {
    const char* path;
    const char* extension;
    const char* name;
  };
  // A dot in a folder name does not count: dir.hex/fw has no extension. Both slash and backslash
  // separate folders. The extension keeps its dot, so fw. gives a lone dot, and .rom is extension
  // and full name at once.
  for (const Case c : {Case{"dir.hex/fw", "", "fw"}, Case{"C:\\set.rom\\FW.stb", ".STB", "FW.stb"},
                       Case{"/a/b/fw.hex", ".HEX", "fw.hex"}, Case{"fw.", ".", "fw."},
                       Case{".rom", ".ROM", ".rom"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(UpperCaseExtension(c.path), c.extension);
    EXPECT_EQ(FileNameWithoutDirectory(c.path), c.name);
  }
}

TEST(FileNames, OnlyAsciiLettersAreUpperCased) {
  // The two escaped bytes are one accented letter in UTF-8 and must pass through unchanged, while
  // the h and x around them become H and X.
  EXPECT_EQ(UpperCaseExtension("fw.h\xc3\xa9x"), ".H\xc3\xa9X");
}

class LoadFileDialog : public FileFixture {};

TEST_F(LoadFileDialog, CancelChangesNothing) {
  // The file dialog is passed in as a callable; an optional without a value stands for Cancel.
  LoadFile2Click(store_, ui_, [] { return std::optional<std::string>(); });
  // No recorded event at all means that neither a message nor a label reached the user interface.
  EXPECT_TRUE(ui_.events.empty());
  EXPECT_EQ(store_.loadedKind, LoadedKind::None);
  EXPECT_EQ(store_.openFileName, "");
}

TEST_F(LoadFileDialog, ChosenFileIsLoaded) {
  const std::string path = Write("fw.bin", Pattern(10, 1));
  LoadFile2Click(store_, ui_, [&] { return std::optional<std::string>(path); });
  EXPECT_EQ(store_.McuLength, 10u);
  EXPECT_EQ(ui_.label1, "fw.bin");
  EXPECT_EQ(store_.loadedKind, LoadedKind::RawMcu);
}

}  // namespace
}  // namespace q9::test
