// The window's tests need one QApplication; they run on the offscreen platform unless
// another one is asked for. The Windows build's static Qt carries only the windows platform
// (under Wine, on an X display).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
#ifndef Q_OS_WIN
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q9updater"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
