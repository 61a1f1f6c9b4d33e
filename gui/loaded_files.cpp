#include "gui/loaded_files.h"

#include <algorithm>

#include "images/load_file.h"

namespace q9::gui {

uint8_t ImagesOfFileName(const QString& path) {
  switch (KindOfFileName(path.toStdString())) {
    case LoadedKind::Rom: return kQ9ImageBit;
    case LoadedKind::Stb: return kMcuImageBit | kQ9ImageBit;
    default: return kMcuImageBit;
  }
}

void LoadedFiles::Release(uint8_t images) {
  for (Entry& e : entries_) e.images = static_cast<uint8_t>(e.images & ~images);
  std::erase_if(entries_, [](const Entry& e) { return e.images == 0; });
}

void LoadedFiles::Loaded(const FileFacts& facts) {
  const uint8_t images = ImagesOfFileName(facts.path);
  Release(images);
  entries_.push_back({facts, images});
}

void LoadedFiles::Failed(uint8_t images) { Release(images); }

const LoadedFiles::Entry* LoadedFiles::FileOf(uint8_t image) const {
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
    if (e->images & image) return &*e;
  return nullptr;
}

}  // namespace q9::gui
