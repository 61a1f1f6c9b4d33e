// q9updater's command line: the options and files it takes, and files named there loading as
// Load File would, without a dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <fstream>

#include "gui/form1.h"
#include "gui/window_command_line.h"
#include "tests/gui/fake_form_dialogs.h"

namespace q9::gui {
namespace {

struct CommandLineCase {
  const char* name;
  QStringList arguments;
  bool simulator;
  std::vector<std::string> files;
  std::string port;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, GivesTheOptionAndTheFilesInOrder) {
  const CommandLineCase& c = GetParam();
  const WindowCommandLine args = ReadWindowCommandLine(c.arguments);
  EXPECT_EQ(args.simulator, c.simulator);
  EXPECT_EQ(args.files, c.files);
  EXPECT_EQ(args.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{"Nothing", {"q9updater"}, false, {}, ""},
        CommandLineCase{"SimulatorAndTwoFiles", {"q9updater", "fw.hex", "--simulator", "q9.rom"}, true,
                        {"fw.hex", "q9.rom"}, ""},
        CommandLineCase{"PortAndAFile", {"q9updater", "--port", "/dev/ttyUSB1", "fw.hex"}, false,
                        {"fw.hex"}, "/dev/ttyUSB1"},
        // After "--" a name that starts with a dash is a file.
        CommandLineCase{"DashNameAfterDoubleDash", {"q9updater", "--", "-fw.hex"}, false, {"-fw.hex"},
                        ""},
        CommandLineCase{"NonAsciiNameStaysUtf8", {"q9updater", QString::fromUtf8("固件.stb")}, false,
                        {"固件.stb"}, ""}),
    [](const ::testing::TestParamInfo<CommandLineCase>& c) { return std::string(c.param.name); });

TEST(CommandLineDeathTest, AnUnknownOptionEndsWithTwoAndSaysWhich) {
  EXPECT_EXIT(ReadWindowCommandLine({"q9updater", "--bogus", "fw.hex"}),
              ::testing::ExitedWithCode(2), "q9updater: Unknown option 'bogus'");
}

TEST(LoadPath, FilesNamedOnTheCommandLineLoadAsLoadFileWithoutADialog) {
  QTemporaryDir dir;
  const std::string hex = dir.filePath("fw.hex").toStdString();
  const std::string rom = dir.filePath("data.rom").toStdString();
  std::ofstream(hex, std::ios::binary) << ":080000000010002005000008BB\n:00000001FF\n";
  std::ofstream(rom, std::ios::binary) << std::string(300, 'q');
  test::FakeFormDialogs dialogs;
  TForm1 form{ProgramServices(false), &dialogs};

  form.LoadPath(dir.filePath("missing.rom").toStdString());  // says why; nothing is loaded
  ASSERT_EQ(dialogs.messages.size(), 1u);
  form.LoadPath(hex);
  form.LoadPath(rom);
  EXPECT_EQ(form.Label1->text(), "fw.hex");
  EXPECT_EQ(form.Label2->text(), "data.rom");
  EXPECT_EQ(form.Store().McuLength, 8u);
  EXPECT_EQ(form.Store().Q9Length, 300u);
  EXPECT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.openFilters.empty());
}

}  // namespace
}  // namespace q9::gui
