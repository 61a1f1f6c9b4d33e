#pragma once
// What identifies a firmware file on disk: its path, size, modification time and SHA-256.
// A file label's tooltip shows them, the record lists them, and a file remembered from the
// last session is loaded again only when they are unchanged.
#include <QDateTime>
#include <QString>

#include "app/download_record.h"

namespace q9::gui {

struct FileFacts {
  QString path;
  bool exists = false;  // a regular file (or a link to one) is there
  qint64 size = 0;
  QDateTime modified;
  QString sha256;  // 64 hex digits; empty when the file could not be read whole

  bool SameFileAs(const FileFacts& other) const {
    return exists && other.exists && size == other.size && modified == other.modified &&
           sha256 == other.sha256;
  }
};

// The facts of the file at `path` now. Only a regular file up to the largest file the
// updater loads is read for its digest; a FIFO or a device is never opened.
FileFacts FactsOf(const QString& path);

// "/home/tech/fw/fw.hex\n181 234 bytes, modified 2024-05-01 10:11:12\nSHA-256 ab12cd34…".
QString FactsToolTip(const FileFacts& facts);

// The file as the record lists it: its full name, size and SHA-256.
RecordedFile RecordedFileOf(const FileFacts& facts);

}  // namespace q9::gui
