// The window with the program's own services on a real serial port: Search COM lists the
// port, files load, and a Download into q9sim ends OK!. On Linux the test starts q9sim behind
// its pty itself; under Wine the Windows test names a COM port mapped to q9sim and the set
// to load (Q9_GUI_TEST_PORT, Q9_GUI_TEST_SET: a folder with fw.hex and q9.rom,
// Q9_GUI_TEST_LISTED: the ports Search COM must list, comma-separated).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "gui/form1.h"
#include "tests/gui/fake_form_dialogs.h"
#include "tests/support/program_image.h"

#if defined(Q9SIM_PATH)
#include "tests/support/child_process.h"
#endif

namespace q9::gui {
namespace {

class PortDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    port = qEnvironmentVariable("Q9_GUI_TEST_PORT");
    if (!port.isEmpty()) {
      const QDir set(qEnvironmentVariable("Q9_GUI_TEST_SET"));
      files = {set.filePath(QStringLiteral("fw.hex")), set.filePath(QStringLiteral("q9.rom"))};
      listed = qEnvironmentVariable("Q9_GUI_TEST_LISTED").split(QLatin1Char(','), Qt::SkipEmptyParts);
      return;
    }
#if defined(Q9_EMULATION_BEHIND_WALL_CLOCK)
    // q9sim keeps to the wall clock, and in this build its emulated core runs the flash
    // tool several times slower than that: the updater's bounds on its answers run out.
    GTEST_SKIP() << "q9sim cannot keep up with the wall clock in a sanitizer build";
#elif defined(Q9SIM_PATH)
    sim = std::make_unique<q9::test::Q9simProcess>(Q9SIM_PATH, std::vector<std::string>{"--timing", "fast"});
    ASSERT_FALSE(sim->Path().empty()) << "q9sim printed no pty";
    port = QString::fromStdString(sim->Path());
    files = {Write("fw.bin", 3000, true), Write("q9.rom", 64 * 1024, false)};
#else
    GTEST_SKIP() << "no port named (Q9_GUI_TEST_PORT) and no q9sim built";
#endif
  }

  // A file of SIZE patterned bytes; an MCU image starts as a program must.
  QString Write(const char* name, size_t size, bool mcu_program) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + 5);
    if (mcu_program) bytes = q9::test::AsProgram(bytes);
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
    return path;
  }

  QTemporaryDir dir;
  QString port;
  QStringList files;
  QStringList listed;
#if defined(Q9SIM_PATH)
  std::unique_ptr<q9::test::Q9simProcess> sim;
#endif
};

TEST_F(PortDownload, SearchComListsThePortFilesLoadAndTheDownloadEndsOk) {
  test::FakeFormDialogs dialogs;
  TForm1 form{ProgramServices(false), &dialogs};

  form.Button1->click();
  for (const QString& name : listed) EXPECT_NE(form.ComboBox1->findText(name), -1) << name.toStdString();

  for (const QString& file : files) form.LoadPath(file.toStdString());
  EXPECT_EQ(form.Label1->text(), QFileInfo(files[0]).fileName());
  EXPECT_EQ(form.Label2->text(), QFileInfo(files[1]).fileName());

  form.ComboBox1->setCurrentText(port);
  form.Button2->click();
  QDeadlineTimer deadline(600000);  // a bound for a broken build, not a speed goal
  while (form.DownloadRunning() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_FALSE(form.DownloadRunning());
  QCoreApplication::processEvents();
  EXPECT_EQ(form.Label5->text(), "OK!") << form.Label3->text().toStdString() << " / "
                                        << form.Label4->text().toStdString();
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
}

}  // namespace
}  // namespace q9::gui
