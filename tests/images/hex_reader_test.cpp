// The Intel HEX reader: records one by one, whole files, files written by other tools.
#include "images/hex_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "images/load_file.h"
#include "images/messages.h"
#include "tests/images/file_fixture.h"
#include "tests/support/pseudo_random.h"

namespace q9::test {
namespace {

std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

const std::string kEof = ":00000001FF";

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// ---- ParseHexRecord, one line at a time ----

struct RecordCase {
  const char* what;
  std::string line;
  int result;            // 1 go on, 0 stop
  const char* message;   // nullptr: no message box
  uint32_t hexEnd;       // after the line, starting from an empty state
};

class ParseHexRecordTable : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ParseHexRecordTable, ResultMessageAndEnd) {
  const RecordCase& c = GetParam();
  std::vector<uint8_t> image(kImageSize, 0xFF);
  HexReadState state;
  RecordingUi ui;
  EXPECT_EQ(ParseHexRecord(c.line, image, state, ui), c.result);
  if (c.message)
    EXPECT_EQ(ui.messages, std::vector<std::string>{c.message});
  else
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
  EXPECT_EQ(state.HexEnd, c.hexEnd);
}

const std::vector<uint8_t> kFour{0xDE, 0xAD, 0xBE, 0xEF};

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseHexRecordTable,
    ::testing::Values(
        RecordCase{"data", HexLine(0, 0x0010, kFour), 1, nullptr, 0x14},
        RecordCase{"lower case digits", LowerCase(HexLine(0, 0x0010, kFour)), 1, nullptr, 0x14},
        RecordCase{"junk before the colon", "junk" + HexLine(0, 0x0010, kFour), 1, nullptr, 0x14},
        RecordCase{"carriage return and trailing text", HexLine(0, 0x10, kFour) + "\r  x", 1,
                   nullptr, 0x14},
        RecordCase{"empty line", "", 1, nullptr, 0},
        RecordCase{"no colon", "0400100DEADBEEF8C", 1, nullptr, 0},
        RecordCase{"end of file", kEof, 1, nullptr, 0},
        RecordCase{"start linear address", HexLine(5, 0, {8, 0, 1, 0x45}), 1, nullptr, 0},
        RecordCase{"zero-length data changes nothing", HexLine(0, 0x1234, {}), 1, nullptr, 0},
        RecordCase{"255 data bytes", HexLine(0, 0, std::vector<uint8_t>(255, 0x5A)), 1, nullptr,
                   255},
        RecordCase{"wrong checksum", HexLine(0, 0x10, kFour, 1), 0, messages::kChecksumError, 0},
        RecordCase{"non-hex digit in data", ":04001000DEAXBEEF8C", 0, messages::kChecksumError,
                   0},
        RecordCase{"non-hex digit in the count", ":G4001000DEADBEEF8C", 0,
                   messages::kChecksumError, 0},
        RecordCase{"space inside a field", ": 4001000DEADBEEF8C", 0, messages::kChecksumError,
                   0},
        RecordCase{"ends before the checksum", ":04001000DEADBEEF", 0, messages::kChecksumError,
                   0},
        RecordCase{"ends inside the data", ":04001000DEAD", 0, messages::kChecksumError, 0},
        RecordCase{"ends inside the header", ":040010", 0, messages::kChecksumError, 0},
        RecordCase{"colon alone", ":", 0, messages::kChecksumError, 0},
        RecordCase{"extended address with one byte", HexLine(4, 0, {8}), 0,
                   messages::kChecksumError, 0},
        RecordCase{"segment address with one byte", HexLine(2, 0, {8}), 0,
                   messages::kChecksumError, 0}),
    [](const auto& p) {
      std::string name = p.param.what;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(ParseHexRecord, ExtendedLinearAddressDropsTheHighestByte) {
  std::vector<uint8_t> image(kImageSize, 0xFF);
  HexReadState state;
  RecordingUi ui;
  ASSERT_EQ(ParseHexRecord(":020000040801F1", image, state, ui), 1);
  ASSERT_EQ(ParseHexRecord(HexLine(0, 0x2345, {0x11, 0x22}), image, state, ui), 1);
  EXPECT_EQ(image[0x12345], 0x11);
  EXPECT_EQ(image[0x12346], 0x22);
  EXPECT_EQ(state.HexEnd, 0x12347u);
}

// Where a data record lands after the extended address records before it: the MCU's flash
// at 0x08000000 or a file linked from zero go into the image; anything else is refused
// with its address and writes nothing.
struct AddressCase {
  const char* what;
  std::vector<std::string> before;  // extended address records
  uint16_t address;
  int64_t offset;                   // where the two bytes land; -1: refused
  const char* message;
};

class HexAddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HexAddressTable, RecordLandsOrIsRefused) {
  const AddressCase& c = GetParam();
  std::vector<uint8_t> image(kImageSize, 0xFF);
  HexReadState state;
  RecordingUi ui;
  for (const auto& line : c.before) ASSERT_EQ(ParseHexRecord(line, image, state, ui), 1);
  const int result = ParseHexRecord(HexLine(0, c.address, {0x11, 0x22}), image, state, ui);
  if (c.offset < 0) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ui.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(state.HexEnd, 0u);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }));
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(image[static_cast<size_t>(c.offset)], 0x11);
    EXPECT_EQ(image[static_cast<size_t>(c.offset) + 1], 0x22);
    EXPECT_EQ(state.HexEnd, c.offset + 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, HexAddressTable,
    ::testing::Values(
        AddressCase{"flash", {ExtendedLinear(0x0801)}, 0x2345, 0x12345, nullptr},
        AddressCase{"linked from zero", {ExtendedLinear(0x0001)}, 0x2345, 0x12345, nullptr},
        AddressCase{"no address record", {}, 0x0040, 0x40, nullptr},
        AddressCase{"ram", {ExtendedLinear(0x2000)}, 0x0000, -1,
                    "Hex record at 0x20000000 is outside the MCU flash"},
        AddressCase{"option bytes", {ExtendedLinear(0x1FFF)}, 0xF800, -1,
                    "Hex record at 0x1FFFF800 is outside the MCU flash"},
        AddressCase{"system memory", {ExtendedLinear(0x1FFF)}, 0xF000, -1,
                    "Hex record at 0x1FFFF000 is outside the MCU flash"},
        AddressCase{"peripherals", {ExtendedLinear(0x4002)}, 0x2000, -1,
                    "Hex record at 0x40022000 is outside the MCU flash"},
        // Segment records: paragraph number times 16, replacing a linear base before them.
        AddressCase{"extended segment", {HexLine(2, 0, {0x10, 0x00})}, 0x0010, 0x10010, nullptr},
        AddressCase{"segment after linear", {ExtendedLinear(0x2000), HexLine(2, 0, {0x00, 0x20})},
                    0x0000, 0x200, nullptr},
        AddressCase{"linear after segment", {HexLine(2, 0, {0x10, 0x00}), ExtendedLinear(0x0800)},
                    0x0010, 0x10, nullptr}),
    [](const auto& p) {
      std::string name = p.param.what;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(ParseHexRecord, RecordsBeyondTheImageAreRefusedAndWriteNothing) {
  struct Case {
    uint16_t upper;
    uint16_t address;
    size_t size;
  };
  for (const Case c : {Case{0x0840, 0x0000, 1}, Case{0x083F, 0xFFF8, 16}, Case{0x08FF, 0xFFFF, 255}}) {
    SCOPED_TRACE(c.upper * 0x10000 + c.address);
    std::vector<uint8_t> image(kImageSize + 300, 0xFF);  // room to see a stray write
    HexReadState state;
    RecordingUi ui;
    ASSERT_EQ(ParseHexRecord(ExtendedLinear(c.upper), std::span(image).first(kImageSize), state,
                             ui), 1);
    EXPECT_EQ(ParseHexRecord(HexLine(0, c.address, std::vector<uint8_t>(c.size, 0)),
                             std::span(image).first(kImageSize), state, ui), 0);
    EXPECT_EQ(ui.messages, std::vector<std::string>{messages::kHexRecordBeyondImage});
    EXPECT_EQ(state.HexEnd, 0u);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST(ParseHexRecord, ARecordEndingExactlyAtTheImageEndFits) {
  std::vector<uint8_t> image(kImageSize, 0xFF);
  HexReadState state;
  RecordingUi ui;
  ASSERT_EQ(ParseHexRecord(ExtendedLinear(0x083F), image, state, ui), 1);
  EXPECT_EQ(ParseHexRecord(HexLine(0, 0xFFFC, kFour), image, state, ui), 1);
  EXPECT_EQ(state.HexEnd, kImageSize);
  EXPECT_EQ(image[kImageSize - 1], 0xEF);
}

// ---- Text handed over in pieces, as a file is read ----

// Whatever the pieces, the reader sees the same lines as in the whole text: a line split
// anywhere, "\r\n" split between its two characters, a last line without its end, and a
// bad record that stops the reading with the pieces after it ignored.
TEST(HexTextReader, PiecesOfAnySizeReadAsTheWholeText) {
  const std::string good = HexLine(0, 0x0000, kFour) + "\r\n" + "junk line\n" +
                           HexLine(0, 0x0010, std::vector<uint8_t>(255, 0x5A)) + "\r" +
                           ExtendedLinear(0x0801) + "\r\n\n" + HexLine(0, 0x0004, {1, 2, 3}) +
                           "\n" + HexLine(0, 0x0200, kFour);
  const std::string bad = HexLine(0, 0x0000, kFour) + "\r\n" + HexLine(0, 0x0010, kFour, 1) +
                          "\r\n" + HexLine(0, 0x0020, kFour) + "\n";
  for (const std::string& text : {good, bad}) {
    std::vector<uint8_t> whole(kImageSize, 0xFF);
    RecordingUi wholeUi;
    const HexReadOutcome expected = ReadHexText(text, whole, wholeUi);
    for (size_t pieceSize = 1; pieceSize <= text.size(); ++pieceSize) {
      std::vector<uint8_t> image(kImageSize, 0xFF);
      RecordingUi ui;
      HexTextReader reader(image, ui);
      for (size_t at = 0; at < text.size(); at += pieceSize)
        reader.Feed(std::string_view(text).substr(at, pieceSize));
      const HexReadOutcome outcome = reader.Finish();
      ASSERT_EQ(outcome.hexEnd, expected.hexEnd) << pieceSize;
      ASSERT_EQ(outcome.stopped, expected.stopped) << pieceSize;
      ASSERT_EQ(ui.messages, wholeUi.messages) << pieceSize;
      ASSERT_TRUE(image == whole) << pieceSize;
    }
  }
}

// ---- Whole files through Load File ----

class HexFile : public FileFixture {
 protected:
  bool Load(const std::string& text, const char* name = "fw.hex") {
    return LoadChosenFile(store_, ui_, Write(name, text));
  }
  std::vector<uint8_t> Mcu(size_t from, size_t size) const {
    return {store_.mcuImage.begin() + static_cast<long>(from),
            store_.mcuImage.begin() + static_cast<long>(from + size)};
  }
};

TEST_F(HexFile, TypicalFileLoadsFromOffsetZero) {
  const auto program = Pattern(40, 1);
  const std::string text = Lines({":020000040800F2", HexLine(0, 0x0000, Pattern(16, 1)),
                                  HexLine(0, 0x0010, Pattern(16, 1 + 16 * 7)),
                                  HexLine(0, 0x0020, Pattern(8, 1 + 32 * 7)), kEof});
  EXPECT_TRUE(Load(text));
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(store_.McuLength, 40u);
  EXPECT_EQ(Mcu(0, 40), program);
  EXPECT_EQ(store_.mcuImage[40], 0xFF);
  EXPECT_EQ(store_.loadedKind, LoadedKind::Hex);
}

TEST_F(HexFile, EveryKindOfLineEndSeparatesRecords) {
  for (const char* end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    store_ = ImageStore{};
    EXPECT_TRUE(Load(Lines({HexLine(0, 0, kFour), HexLine(0, 4, {1, 2}), kEof}, end)));
    EXPECT_EQ(Mcu(0, 6), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 1, 2}));
    EXPECT_EQ(store_.McuLength, 6u);
  }
}

TEST_F(HexFile, LastLineWithoutLineEndIsRead) {
  EXPECT_TRUE(Load(HexLine(0, 0, kFour) + "\n" + kEof));
  EXPECT_EQ(store_.McuLength, 4u);
}

TEST_F(HexFile, LengthIsTheHighestEndNotTheLastRecord) {
  EXPECT_TRUE(Load(Lines({HexLine(0, 0x100, kFour), HexLine(0, 0x000, kFour), kEof})));
  EXPECT_EQ(store_.McuLength, 0x104u);
}

TEST_F(HexFile, OverlaysWhatTheImageHeldBefore) {
  // A larger raw file first: its bytes stay wherever the HEX records do not write.
  const auto raw = Pattern(5000, 9);
  LoadChosenFile(store_, ui_, Write("old.bin", raw));
  EXPECT_TRUE(Load(Lines({HexLine(0, 0x0000, kFour), HexLine(0, 0x0100, kFour), kEof})));
  EXPECT_EQ(store_.McuLength, 0x104u);
  EXPECT_EQ(Mcu(0, 4), kFour);
  EXPECT_EQ(Mcu(4, 0x100 - 4), std::vector<uint8_t>(raw.begin() + 4, raw.begin() + 0x100));
  EXPECT_EQ(Mcu(0x104, 5000 - 0x104), std::vector<uint8_t>(raw.begin() + 0x104, raw.end()));
}

TEST_F(HexFile, RecordsAfterTheEndOfFileRecordAreApplied) {
  EXPECT_TRUE(Load(Lines({HexLine(0, 0, kFour), kEof, HexLine(0, 0x20, kFour)})));
  EXPECT_EQ(store_.McuLength, 0x24u);
  EXPECT_EQ(Mcu(0x20, 4), kFour);
}

TEST_F(HexFile, FileWithoutDataRecordsGivesLengthZero) {
  store_.McuLength = 1234;
  EXPECT_TRUE(Load(Lines({":020000040800F2", "", "comment line", kEof})));
  EXPECT_EQ(store_.McuLength, 0u);
}

TEST_F(HexFile, BadRecordStopsTheReadingAndKeepsWhatCameBefore) {
  struct Case {
    const char* what;
    std::string third;
    const char* message;
  };
  const Case cases[] = {
      {"wrong checksum", HexLine(0, 0x20, kFour, 1), messages::kChecksumError},
      {"non-hex data", ":04002000DEXDBEEF8C", messages::kChecksumError},
      {"cut short", ":04002000DEAD", messages::kChecksumError},
      {"beyond the image", ExtendedLinear(0x0840) + "\n" + HexLine(0, 0, kFour),
       messages::kHexRecordBeyondImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_ = ImageStore{};
    ui_ = RecordingUi{};
    const std::string text = Lines({HexLine(0, 0x00, kFour), HexLine(0, 0x10, kFour), c.third,
                                    HexLine(0, 0x30, kFour)});
    EXPECT_FALSE(Load(text));
    EXPECT_EQ(ui_.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(store_.McuLength, 0x14u);
    EXPECT_EQ(Mcu(0x10, 4), kFour);
    EXPECT_EQ(Mcu(0x20, 0x20), std::vector<uint8_t>(0x20, 0xFF));
    // The label and the kind are set all the same: a Download refuses after this.
    EXPECT_EQ(store_.loadedKind, LoadedKind::Hex);
    EXPECT_EQ(store_.mcuLabel, "fw.hex");
  }
}

// A file that ends where it should not, or whose records disagree, is refused after what
// was read: the records before stay (as after a bad record) and McuLength covers them, but
// the load counts as failed, so a Download refuses it.
TEST_F(HexFile, CutShortOrSelfContradictingFilesAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // after the file's name
    uint32_t length;
  };
  const std::string window08 = ExtendedLinear(0x0800);
  const std::string window00 = ExtendedLinear(0x0000);
  const Case cases[] = {
      {"cut at a line boundary", Lines({HexLine(0, 0, kFour), HexLine(0, 4, kFour)}),
       " has no end-of-file record: the file may be cut short", 8},
      {"empty", "", " has no end-of-file record: the file may be cut short", 0},
      {"end-of-file record with a bad checksum", Lines({HexLine(0, 0, kFour), ":00000001FE"}),
       messages::kChecksumError, 4},
      {"one byte two values in two windows",
       Lines({window08, HexLine(0, 0x1000, kFour), window00, HexLine(0, 0x1002, {0xBE, 0x00}), kEof}),
       " gives 0x08001003 two values", 0x1004},
      {"one byte two values in one window", Lines({HexLine(0, 0x10, kFour), HexLine(0, 0x13, {0x00}), kEof}),
       " gives 0x08000013 two values", 0x14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_ = ImageStore{};
    ui_ = RecordingUi{};
    EXPECT_FALSE(Load(c.text));
    const std::string message = c.message == messages::kChecksumError ? c.message : PathOf("fw.hex") + c.message;
    EXPECT_EQ(ui_.messages, std::vector<std::string>{message});
    EXPECT_EQ(store_.McuLength, c.length);
    EXPECT_TRUE(store_.mcuLoadFailed);
  }
}

// The same value given twice is no contradiction: both windows, and overlapping records.
TEST_F(HexFile, OneByteGivenTheSameValueTwiceLoads) {
  EXPECT_TRUE(Load(Lines({ExtendedLinear(0x0800), HexLine(0, 0x1000, kFour), ExtendedLinear(0x0000),
                          HexLine(0, 0x1002, {0xBE, 0xEF, 0x77}), HexLine(0, 0x0FFF, {0x55, 0xDE}), kEof})));
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(store_.McuLength, 0x1005u);
  EXPECT_EQ(Mcu(0xFFF, 6), (std::vector<uint8_t>{0x55, 0xDE, 0xAD, 0xBE, 0xEF, 0x77}));
}

// A file far larger than one read: its lines run across the reads, and every byte lands.
TEST_F(HexFile, FileOfManyReadsLoadsByteForByte) {
  const auto program = PseudoRandomBytes(1 << 20, 3);
  std::string text;
  for (size_t offset = 0; offset < program.size(); offset += 16) {
    if (offset % 0x10000 == 0)
      text += ExtendedLinear(static_cast<uint16_t>(0x0800 + (offset >> 16))) + "\r\n";
    text += HexLine(0, static_cast<uint16_t>(offset),
                    std::vector<uint8_t>(program.begin() + static_cast<long>(offset),
                                         program.begin() + static_cast<long>(offset + 16))) +
            "\r\n";
  }
  ASSERT_GT(text.size(), size_t{2} << 20);
  EXPECT_TRUE(Load(text + kEof));
  EXPECT_TRUE(ui_.messages.empty());
  ASSERT_EQ(store_.McuLength, program.size());
  EXPECT_EQ(Mcu(0, program.size()), program);
  EXPECT_EQ(store_.mcuImage[program.size()], 0xFF);
}

TEST_F(HexFile, MissingFileChangesNothing) {
  LoadChosenFile(store_, ui_, Write("old.bin", kFour));
  ui_ = RecordingUi{};
  EXPECT_FALSE(LoadChosenFile(store_, ui_, PathOf("missing.hex")));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{messages::kErrorOpeningFile});
  EXPECT_EQ(store_.McuLength, 4u);
  EXPECT_EQ(Mcu(0, 4), kFour);
}

TEST_F(HexFile, ReloadReadsTheFileAsItIsNow) {
  const std::string path = Write("fw.hex", Lines({HexLine(0, 0, kFour), kEof}));
  LoadChosenFile(store_, ui_, path);
  Write("fw.hex", Lines({HexLine(0, 0, {1, 2}), kEof}));
  EXPECT_TRUE(LoadHexFile(store_, ui_));
  EXPECT_EQ(store_.McuLength, 2u);
  EXPECT_EQ(Mcu(0, 4), (std::vector<uint8_t>{1, 2, 0xBE, 0xEF}));
}

// ---- Files written by srec_cat and arm-none-eabi-objcopy from one binary ----

class HexFromOtherTools : public ::testing::TestWithParam<const char*> {};

TEST_P(HexFromOtherTools, LoadsTheBinaryByteForByte) {
  const std::string dir = Q9_IMAGES_FIXTURE_DIR;
  const auto binary = ReadBytes(dir + "/fw.bin");
  ASSERT_EQ(binary.size(), 70001u);
  ImageStore store;
  RecordingUi ui;
  EXPECT_TRUE(LoadChosenFile(store, ui, dir + "/" + GetParam()));
  EXPECT_TRUE(ui.messages.empty());
  ASSERT_EQ(store.McuLength, binary.size());
  EXPECT_TRUE(std::equal(binary.begin(), binary.end(), store.mcuImage.begin()));
  EXPECT_EQ(store.mcuImage[binary.size()], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HexFromOtherTools,
                         ::testing::Values("fw-srec16.hex", "fw-srec255.hex", "fw-objcopy.hex"),
                         [](const auto& p) {
                           std::string name = p.param;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace q9::test
