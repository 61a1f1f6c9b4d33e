// The file-name labels after the program's own Load File and Save as, with files on disk.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <fstream>

#include "gui/form1.h"
#include "tests/gui/fake_form_dialogs.h"
#include "tests/support/program_image.h"

namespace q9::gui {
namespace {

class FileLabels : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void Load(const std::string& path) {
    dialogs.openAnswers = {path};
    form.LoadFile2->trigger();
  }
  QTemporaryDir dir;
  test::FakeFormDialogs dialogs;
  TForm1 form{ProgramServices(false), &dialogs};
};

TEST_F(FileLabels, HexAndRomFillTheirOwnLabelsAndKeepTheOther) {
  const std::string hex = Write("fw.hex", ":080000000010002005000008BB\n:00000001FF\n");
  const std::string rom = Write("data.rom", std::string(300, 'q'));
  Load(hex);
  Load(rom);
  EXPECT_EQ(form.Label1->text(), "fw.hex");
  EXPECT_EQ(form.Label2->text(), "data.rom");
  EXPECT_EQ(form.Store().McuLength, 8u);
  EXPECT_EQ(form.Store().Q9Length, 300u);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(FileLabels, SaveAsShowsTheFullPathOfTheLastLoadedFileAndTheSetLoadsBack) {
  Load(Write("fw.bin", ::q9::test::AsProgram(std::string(1000, 'm'))));
  const std::string rom = Write("data.rom", std::string(2000, 'q'));
  Load(rom);
  const std::string stb = dir.filePath("set.stb").toStdString();
  dialogs.saveAnswers = {stb};
  form.Saveas1->trigger();
  EXPECT_EQ(form.Label1->text().toStdString(), rom);
  EXPECT_EQ(form.Label2->text(), "data.rom");

  Load(stb);
  EXPECT_EQ(form.Label1->text(), "set.stb");
  EXPECT_EQ(form.Store().loadedKind, LoadedKind::Stb);
  EXPECT_EQ(form.Store().McuLength, 1000u);
  EXPECT_EQ(form.Store().Q9Length, 2000u);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(FileLabels, SaveAsWithoutASetOfTwoAsksNoName) {
  Load(Write("fw.bin", ::q9::test::AsProgram(std::string(16, 'a'))));
  form.Saveas1->trigger();
  EXPECT_EQ(dialogs.saveDialogs, 0);
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"HEX or ROM file not found!"});
  EXPECT_EQ(form.Label1->text(), "fw.bin");
}

TEST_F(FileLabels, AFileThatCannotBeOpenedStillNamesItsLabel) {
  Load(dir.filePath("missing.rom").toStdString());
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Error opening file"});
  EXPECT_EQ(form.Label2->text(), "missing.rom");
  EXPECT_EQ(form.Store().Q9Length, 0u);
}

}  // namespace
}  // namespace q9::gui
