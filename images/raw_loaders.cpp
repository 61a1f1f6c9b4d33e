#include "images/raw_loaders.h"

#include <algorithm>
#include <cstring>

#include "images/file_bytes.h"
#include "images/messages.h"

namespace q9 {
namespace {

bool LoadRawImage(const std::string& fileName, std::vector<uint8_t>& image, uint32_t& length,
                  Ui& ui) {
  const FileBytes file = ReadFilePrefix(fileName, image.size());
  if (!file.opened) {
    ui.ShowMessage(messages::kErrorOpeningFile);
    return false;
  }
  if (file.truncated) {
    ui.ShowMessage(messages::kFileTooLarge);
    return false;
  }
  std::fill(image.begin(), image.end(), uint8_t{0xFF});
  if (!file.bytes.empty()) std::memcpy(image.data(), file.bytes.data(), file.bytes.size());
  length = static_cast<uint32_t>(file.bytes.size());
  return true;
}

}  // namespace

bool LoadMcuFile(ImageStore& store, Ui& ui) {
  return LoadRawImage(store.openFileName, store.mcuImage, store.McuLength, ui);
}

bool LoadRomFile(ImageStore& store, Ui& ui) {
  return LoadRawImage(store.openFileName, store.q9Image, store.Q9Length, ui);
}

}  // namespace q9
