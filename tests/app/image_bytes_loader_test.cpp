// Loading a file's bytes from memory does what Load File does with the file: the same
// images, lengths, labels and kind, and the same message box for a file it refuses.
#include "app/image_bytes_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "images/load_file.h"
#include "tests/support/recording_ui.h"
#include "tests/support/scratch_dir.h"

namespace q9 {
namespace {

namespace fs = std::filesystem;

std::string Stb(const std::string& mcu, const std::string& q9) {
  std::string header(64, '\xFF');
  header.replace(0, 4, std::string("STB\0", 4));
  char lengths[17];
  std::snprintf(lengths, sizeof lengths, "%08zX%08zX", mcu.size(), q9.size());
  header.replace(16, 16, lengths);
  return header + mcu + q9;
}

struct Sample {
  const char* name;
  std::string bytes;
};

TEST(ImageBytesLoader, LoadsAsLoadFileLoadsTheFile) {
  test::ScratchDir scratch("image-bytes");
  const Sample kSamples[] = {
      {"fw.hex", ":020000040800F2\n:0A0000000050002009000008FEE790\n:00000001FF\n"},
      {"fw.HEX", ":020000040800F2\n:0A0000000050002009000008FEE790\n"},  // no end-of-file record
      {"bad.hex", ":020000040800F2\n:0A0000000050002009000008FEE791\n:00000001FF\n"},
      {"q9.rom", std::string(5000, '\x33')},
      {"fw.bin", std::string(777, '\x44')},
      {"fw.elf", std::string("\x7F" "ELF", 4) + std::string(60, '\0')},
      {"set.stb", Stb(std::string(100, '\x01'), std::string(300, '\x02'))},
      {"short.stb", Stb(std::string(100, '\x01'), std::string(300, '\x02')).substr(0, 200)},
      {"huge.rom", std::string(kImageSize + 1, '\x00')},
  };
  for (const Sample& s : kSamples) {
    const fs::path file = scratch.Path() / s.name;
    std::ofstream(file, std::ios::binary) << s.bytes;
    ImageStore fromFile, fromBytes;
    test::RecordingUi fileUi, bytesUi;
    const bool fileLoaded = LoadChosenFile(fromFile, fileUi, file.string());
    const bool bytesLoaded = LoadImageBytes(fromBytes, bytesUi, file.string(), s.bytes);
    EXPECT_EQ(bytesLoaded, fileLoaded) << s.name;
    EXPECT_EQ(fromBytes.McuLength, fromFile.McuLength) << s.name;
    EXPECT_EQ(fromBytes.Q9Length, fromFile.Q9Length) << s.name;
    EXPECT_TRUE(fromBytes.mcuImage == fromFile.mcuImage) << s.name;
    EXPECT_TRUE(fromBytes.q9Image == fromFile.q9Image) << s.name;
    EXPECT_EQ(fromBytes.loadedKind, fromFile.loadedKind) << s.name;
    EXPECT_EQ(fromBytes.mcuLabel, fromFile.mcuLabel) << s.name;
    EXPECT_EQ(fromBytes.q9Label, fromFile.q9Label) << s.name;
    EXPECT_EQ(fromBytes.mcuLoadFailed, fromFile.mcuLoadFailed) << s.name;
    EXPECT_EQ(fromBytes.q9LoadFailed, fromFile.q9LoadFailed) << s.name;
    EXPECT_EQ(bytesUi.messages, fileUi.messages) << s.name;
    EXPECT_EQ(bytesUi.details, fileUi.details) << s.name;
  }
}

}  // namespace
}  // namespace q9
