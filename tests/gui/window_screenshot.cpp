// Draws the updater's window into a PNG: loads the given files as Load File would, and
// with --download runs a Download on the port "sim" first, so that the picture shows the
// status lines and the verdict.
// Usage: q9_window_screenshot OUT.png [--download] [FILE...]
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <string>
#include <vector>

#include "app/gui/form1.h"
#include "tests/gui/fake_form_dialogs.h"

namespace {

// The offscreen platform draws no window frame: put a plain caption bar and border around
// the window's contents so that the picture shows its caption too.
QImage Framed(QWidget& window) {
  constexpr int kBorder = 3;
  constexpr int kCaption = 22;
  // 462 x 379 is the window's size with its frame.
  window.resize(462 - 2 * kBorder, 379 - kCaption - kBorder);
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
  painter.drawText(bar.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
  painter.drawPixmap(kBorder, kCaption, contents);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q9updater"));
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [--download] [FILE...]\n", argv[0]);
    return 2;
  }
  bool download = false;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--download") {
      download = true;
    } else {
      files.push_back(arg);
    }
  }

  q9::gui::test::FakeFormDialogs dialogs;
  q9::gui::TForm1 form(q9::gui::ProgramServices(true), &dialogs);
  form.show();
  for (const std::string& file : files) {
    dialogs.openAnswers = {file};
    form.LoadFile2Click();
  }
  if (download) {
    form.ComboBox1->setCurrentIndex(form.ComboBox1->findText(QStringLiteral("sim")));
    form.Button2Click();
    QDeadlineTimer deadline(300000);
    while (form.DownloadRunning() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QCoreApplication::processEvents();
  for (const std::string& message : dialogs.messages) std::fprintf(stderr, "message box: %s\n", message.c_str());
  form.Button2->setFocus();  // where the focus is after a click on Download
  QCoreApplication::processEvents();
  if (!Framed(form).save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
