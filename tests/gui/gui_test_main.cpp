// The window's tests need one QApplication; they run on the offscreen platform unless
// another one is asked for.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("q9updater"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
