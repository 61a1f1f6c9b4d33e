// q9flash as a technician's terminal shows it, run as the built program: the progress bar
// fitted to the window's width, and every message on one line of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/program_on_pty.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class Q9flashOnATerminal : public ::testing::Test {
 protected:
  Q9flashOnATerminal() {
    Write("fw.bin", q9::test::AsProgram(q9::test::PseudoRandomBytes(20 * 1024, 61)));
    Write("q9.rom", q9::test::PseudoRandomBytes(192 * 1024, 62));
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  }
  std::string Path(const char* name) const { return (dir / name).string(); }

  q9::test::ScratchDir scratch{"q9flash-terminal"};
  const fs::path dir = scratch.Path();
};

// What a terminal `columns` wide shows of `drawn`, row by row, as far as the bar goes: the
// text is written at the cursor, \r goes back to the row's start and \n to the next row. A
// row written into its last column is taken as wrapped (some terminals wrap right there);
// a redraw shorter than what it overwrites must leave no characters of it behind.
struct Screen {
  std::vector<std::string> wrapped;   // rows that reached the last column
  std::vector<std::string> leftOver;  // rows that kept characters of an earlier draw
  int redraws = 0;
};

Screen Show(const std::string& drawn, size_t columns) {
  Screen screen;
  std::string row;
  size_t column = 0;
  size_t drawnTo = 0;  // how far the current draw has written on the row
  auto endDraw = [&] {
    if (row.find_first_not_of(' ', drawnTo) != std::string::npos) screen.leftOver.push_back(row);
  };
  for (char c : drawn) {
    if (c == '\r') {
      endDraw();
      ++screen.redraws;
      column = drawnTo = 0;
    } else if (c == '\n') {
      endDraw();
      row.clear();
      column = drawnTo = 0;
    } else {
      if (column >= row.size()) row.resize(column + 1, ' ');
      row[column++] = c;
      drawnTo = column;
      if (column >= columns) screen.wrapped.push_back(row);
    }
  }
  return screen;
}

// At 60, 80 and 200 columns the bar of a whole Download fits its row: no redraw reaches the
// last column (where it would wrap and scroll), and none leaves an earlier one's end behind.
TEST_F(Q9flashOnATerminal, TheBarFitsTheWindowAtEveryWidth) {
  const unsigned short widths[] = {60, 80, 200};
  for (const unsigned short columns : widths) {
    SCOPED_TRACE(columns);
    const q9::test::TerminalRun run = q9::test::RunOnTerminal(
        {Q9FLASH_PATH, "download", "--port", "sim", Path("fw.bin"), Path("q9.rom")}, columns);
    ASSERT_EQ(run.exitCode, 0) << run.drawn;
    EXPECT_NE(run.drawn.find("q9 blocks ["), std::string::npos) << "a bar was drawn: " << run.drawn;
    const Screen screen = Show(run.drawn, columns);
    EXPECT_GT(screen.redraws, 3);
    for (const std::string& row : screen.wrapped) ADD_FAILURE() << "wraps: " << row;
    for (const std::string& row : screen.leftOver) ADD_FAILURE() << "left behind: " << row;
  }
}

// A message box of several lines (the text, a blank line, the detail) comes out on one line
// of standard error, its lines joined by an en dash, with no space at its end and no blank
// line after it.
TEST_F(Q9flashOnATerminal, AMessageOfSeveralLinesIsOneLine) {
  q9::test::StartedProgram run({Q9FLASH_PATH, "download", "--port", "sim", "--sim-dead", Path("fw.bin")});
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_NE(run.err.find("message: Please Check Machine Power On \xE2\x80\x93 Serial Port Select: no byte came back"),
            std::string::npos)
      << run.err;
  size_t start = 0;
  for (size_t end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = run.err.substr(start, end - start);
    EXPECT_FALSE(line.empty()) << "a blank line in:\n" << run.err;
    EXPECT_FALSE(!line.empty() && line.back() == ' ') << "a trailing space: [" << line << "]";
  }
}

}  // namespace
