#pragma once
// The files behind the loaded set, in the order they were loaded, each with the images it
// still fills: after "set.stb" and then "fw.hex", the MCU image is fw.hex's and the Q9 image
// still set.stb's. Loading these files again in this order gives the same set, which is
// what the window remembers for the next start.
#include <cstdint>
#include <vector>

#include "gui/file_facts.h"

namespace q9::gui {

enum ImageBits : uint8_t { kMcuImageBit = 1, kQ9ImageBit = 2 };

// The images a file of this name fills when it loads: .rom the Q9 image, .stb both, any
// other the MCU image (as Load File reads them).
uint8_t ImagesOfFileName(const QString& path);

class LoadedFiles {
 public:
  struct Entry {
    FileFacts facts;
    uint8_t images = 0;  // the images it still fills
  };

  // A file loaded: it fills its images, in place of the files that filled them before.
  void Loaded(const FileFacts& facts);
  // A load into `images` failed: they hold no file of the set now.
  void Failed(uint8_t images);

  const std::vector<Entry>& Entries() const { return entries_; }
  // The file that fills `image` (one bit); nullptr when none does.
  const Entry* FileOf(uint8_t image) const;

 private:
  void Release(uint8_t images);

  std::vector<Entry> entries_;
};

}  // namespace q9::gui
