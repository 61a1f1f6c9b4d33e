// The files of one command as one set: each must give an image, and none may replace an
// image an earlier one gave.
#include "cli/file_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/recording_ui.h"
#include "tests/support/scratch_dir.h"

namespace q9::cli {
namespace {

// A container with the given lengths, its images filled with `fill`.
std::string Stb(uint32_t mcuLength, uint32_t q9Length, char fill = '\x5A') {
  std::string header(64, '\xFF');
  header.replace(0, 4, std::string("STB\0", 4));
  char lengths[17];
  std::snprintf(lengths, sizeof lengths, "%08X%08X", mcuLength, q9Length);
  header.replace(16, 16, lengths);
  return header + std::string(mcuLength + q9Length, fill);
}

struct SetCase {
  const char* name;
  std::vector<const char*> files;
  const char* message;  // "{1}" and "{2}" stand for the first and the second file's paths
};

const SetCase kCases[] = {
    {"HexAndRom", {"fw.hex", "q9.rom"}, nullptr},
    {"OneContainer", {"set.stb"}, nullptr},
    {"ContainerWithoutQ9ThenRom", {"mcu-only.stb", "q9.rom"}, nullptr},
    {"EmptyRom", {"fw.hex", "empty.rom"}, "{2} is empty: it holds no Q9 flash image"},
    {"EmptyBin", {"empty.bin"}, "{1} is empty: it holds no MCU image"},
    {"HexWithoutData", {"no-data.hex", "q9.rom"}, "{1} is empty: it holds no MCU image"},
    {"ContainerOfNothing", {"nothing.stb"}, "{1} is empty: it holds no image"},
    {"ContainerAfterRom", {"q9.rom", "mcu-only.stb"}, "{2} would replace the Q9 flash image of {1}"},
    {"BinAfterHex", {"fw.hex", "fw.bin"}, "{2} would replace the MCU image of {1}"},
    {"RomAfterContainer", {"set.stb", "q9.rom"}, "{2} would replace the Q9 flash image of {1}"},
    {"TwoRoms", {"q9.rom", "q9.rom"}, "{2} would replace the Q9 flash image of {1}"},
};

class CommandSet : public ::testing::TestWithParam<SetCase> {
 protected:
  CommandSet() {
    Write("fw.hex", ":0400000001020304F2\n:00000001FF\n");
    Write("no-data.hex", ":020000040800F2\n:00000001FF\n");
    Write("fw.bin", std::string(100, '\x11'));
    Write("empty.bin", "");
    Write("q9.rom", std::string(3000, '\x22'));
    Write("empty.rom", "");
    Write("set.stb", Stb(100, 2048));
    Write("mcu-only.stb", Stb(100, 0));
    Write("nothing.stb", Stb(0, 0));
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Path(const std::string& name) const { return (scratch_.Path() / name).string(); }

  test::ScratchDir scratch_{"file-set"};
};

TEST_P(CommandSet, LoadsOrIsRefusedNamingItsFiles) {
  const SetCase& c = GetParam();
  std::vector<std::string> paths;
  for (const char* file : c.files) paths.push_back(Path(file));
  test::RecordingUi ui;
  LoadedSet set;
  const bool loaded = LoadFileSet(paths, false, ui, set);
  EXPECT_EQ(loaded, c.message == nullptr);
  if (c.message == nullptr) {
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
    return;
  }
  std::string expected = c.message;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string mark = "{" + std::to_string(i + 1) + "}";
    for (size_t at; (at = expected.find(mark)) != std::string::npos;) expected.replace(at, mark.size(), paths[i]);
  }
  EXPECT_EQ(ui.messages, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(Files, CommandSet, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace q9::cli
