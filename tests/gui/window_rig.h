#pragma once
// What the window's newer tests share: waiting for a Download's end while serving the
// window's events, and firmware files in a folder of the test's own.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "gui/form1.h"

namespace q9::gui::test {

// Serves the window's events until the Download has ended. The deadline only keeps a
// broken build from hanging the suite; it is far beyond what a loaded machine needs.
inline bool WaitForDownloadEnd(const TForm1& form) {
  QDeadlineTimer deadline(300000);
  while (form.DownloadRunning() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::processEvents();
  return !form.DownloadRunning();
}

// `size` bytes of a pattern no two neighbours share.
inline std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}

class FileFolder {
 public:
  std::string Path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  std::string WritePattern(const std::string& name, size_t size) const {
    return Write(name, Pattern(size));
  }
  // An MCU program of `size` bytes (at least 256): a vector table (stack in RAM, a Thumb
  // reset address inside the image), then the pattern.
  std::string WriteProgram(const std::string& name, size_t size) const {
    std::string bytes = Pattern(size);
    const unsigned char vectors[8] = {0x00, 0x50, 0x00, 0x20, 0x01, 0x01, 0x00, 0x08};
    for (size_t i = 0; i < sizeof vectors; ++i) bytes[i] = static_cast<char>(vectors[i]);
    return Write(name, bytes);
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace q9::gui::test
