// Draws the updater's window into a PNG, in one of the scenes the README and docs/ show.
// The files given are loaded first, as Load File would; every Download goes to the
// simulated machine (port "sim").
// Usage: q9_window_screenshot OUT.png SCENE [FILE...]
//   idle     the files loaded, no Download yet
//   running  during a Download, while the Q9 flash is written
//   ok       after a Download that ended OK!
//   error    after a Download into a board with five faulty chips, the Details panel open
//   stopped  after a Download stopped while the Q9 flash was written
//   check    after Check machine on a machine that answered
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/form1.h"
#include "gui/verdict_strip.h"
#include "tests/gui/at_moment_ui.h"
#include "tests/gui/fake_form_dialogs.h"
#include "tests/gui/sim_board.h"
#include "tests/gui/window_rig.h"

namespace {

using q9::gui::TForm1;

// 462 x 379 is the window's size with its frame; the Details panel needs more height.
constexpr QSize kOuterSize{462, 379};
constexpr QSize kOuterSizeWithDetails{560, 640};

// Without a window manager no frame is drawn: put a plain caption bar and border around
// the window's contents so that the picture shows its caption too.
QImage Framed(QWidget& window, QSize outer) {
  constexpr int kBorder = 3;
  constexpr int kCaption = 22;
  window.resize(outer.width() - 2 * kBorder, outer.height() - kCaption - kBorder);
  QCoreApplication::processEvents();
  const QPixmap contents = window.grab();
  QImage image(contents.width() + 2 * kBorder, contents.height() + kCaption + kBorder,
               QImage::Format_RGB32);
  image.fill(QColor(212, 208, 200));
  QPainter painter(&image);
  QLinearGradient caption(0, 0, image.width(), 0);
  caption.setColorAt(0, QColor(10, 36, 106));
  caption.setColorAt(1, QColor(166, 202, 240));
  const QRect bar(kBorder, kBorder, contents.width(), kCaption - kBorder - 1);
  painter.fillRect(bar, caption);
  QFont font = window.font();
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(bar.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   window.windowTitle());
  painter.drawPixmap(kBorder, kCaption, contents);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q9updater"));
  const std::vector<std::string> scenes{"idle", "running", "ok", "error", "stopped", "check"};
  if (argc < 3 || std::find(scenes.begin(), scenes.end(), argv[2]) == scenes.end()) {
    std::fprintf(stderr, "usage: %s OUT.png idle|running|ok|error|stopped|check [FILE...]\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const std::string scene = argv[2];

  const q9::sim::SimulatedQ9Options board =
      scene == "error"
          ? q9::gui::test::WithChipFaults({"2:dead", "3:dead", "6:dead", "7:foreign", "8:dead"})
          : q9::sim::SimulatedQ9Options{};
  q9::gui::FormServices services = q9::gui::ProgramServices(
      true, [board] { return std::make_unique<q9::gui::test::SimBoard>(board); });

  // "running" pictures the window while the Q9 flash is half written, "stopped" presses
  // Stop there; the Download waits meanwhile.
  TForm1* window = nullptr;
  QImage picture;
  auto moment = [&](q9::Ui& inner) -> std::unique_ptr<q9::Ui> {
    if (scene != "running" && scene != "stopped") return nullptr;
    return std::make_unique<q9::gui::test::AtMomentUi>(inner, *window, "Write Q9 flash...", 45,
                                                       [&] {
                                                         if (scene == "running")
                                                           picture = Framed(*window, kOuterSize);
                                                         if (scene == "stopped")
                                                           window->Strip->StopButton()->click();
                                                       });
  };

  q9::gui::test::FakeFormDialogs dialogs;
  TForm1 form(q9::gui::test::WithUiBetween(services, moment), &dialogs);
  window = &form;
  q9::gui::FormStartup startup;
  startup.simulator = true;  // "sim" selected, as q9updater --simulator starts
  form.Start(startup);
  form.show();
  for (int i = 3; i < argc; ++i) form.LoadPath(argv[i]);
  if (scene == "check") {
    form.CheckMachine1->trigger();
    q9::gui::test::WaitForDownloadEnd(form);
  } else if (scene != "idle") {
    form.Button2Click();
    q9::gui::test::WaitForDownloadEnd(form);
  }
  for (const std::string& message : dialogs.messages)
    std::fprintf(stderr, "message box: %s\n", message.c_str());
  if (scene == "error") form.SetDetailsOpen(true);
  form.Button2->setFocus();  // where the focus is after a click on Download
  QCoreApplication::processEvents();
  if (picture.isNull())
    picture = Framed(form, scene == "error" ? kOuterSizeWithDetails : kOuterSize);
  if (!picture.save(out)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
