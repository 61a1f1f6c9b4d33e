#include "gui/file_facts.h"

#include <QFile>
#include <QFileInfo>
#include <string_view>

#include "app/sha256.h"

namespace q9::gui {
namespace {

// A HEX file may be this large (the reader refuses more); raw images are far smaller.
constexpr qint64 kLargestLoadedFile = qint64{64} << 20;
constexpr int kShownDigestDigits = 16;

}  // namespace

FileFacts FactsOf(const QString& path) {
  FileFacts facts;
  facts.path = path;
  const QFileInfo info(path);
  // isFile follows links, and is false for a FIFO or a device.
  facts.exists = info.isFile();
  if (!facts.exists) return facts;
  facts.size = info.size();
  facts.modified = info.lastModified();
  if (facts.size > kLargestLoadedFile) return facts;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.isSequential()) return facts;
  // The same digest as q9flash's record gives a file.
  Sha256 sha;
  char piece[64 * 1024];
  for (;;) {
    const qint64 got = file.read(piece, sizeof piece);
    if (got < 0) return facts;
    if (got == 0) break;
    sha.Add(std::string_view(piece, static_cast<size_t>(got)));
  }
  facts.sha256 = QString::fromStdString(HexDigest(sha.Finish()));
  return facts;
}

QString FactsToolTip(const FileFacts& facts) {
  if (!facts.exists) return facts.path;
  const QString digest = facts.sha256.isEmpty()
                             ? QStringLiteral("not read")
                             : facts.sha256.left(kShownDigestDigits) + QChar(0x2026);
  const QString modified = facts.modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return facts.path + QLatin1Char('\n') + QString::number(facts.size) +
         QStringLiteral(" bytes, modified ") + modified + QStringLiteral("\nSHA-256 ") + digest;
}

RecordedFile RecordedFileOf(const FileFacts& facts) {
  return {facts.path.toStdString(), static_cast<uint64_t>(facts.size), facts.sha256.toStdString()};
}

}  // namespace q9::gui
