#include "images/raw_loaders.h"

#include <algorithm>
#include <cstring>

#include "images/file_bytes.h"
#include "images/messages.h"

namespace q9 {
namespace {

constexpr char kElfMagic[] = {0x7F, 'E', 'L', 'F'};

enum class RawKind { Mcu, Rom };

bool LoadRawImage(const std::string& fileName, RawKind kind, std::vector<uint8_t>& image,
                  uint32_t& length, Ui& ui) {
  const FileBytes file = ReadWholeFile(fileName, image.size());
  if (!file.opened) {
    ShowCannotRead(ui, fileName, file);
    return false;
  }
  if (file.truncated) {
    ui.ShowMessage(messages::kFileTooLarge);
    return false;
  }
  if (kind == RawKind::Mcu && file.bytes.size() >= sizeof kElfMagic &&
      std::memcmp(file.bytes.data(), kElfMagic, sizeof kElfMagic) == 0) {
    ui.ShowMessage(messages::kElfFile);
    return false;
  }
  std::fill(image.begin(), image.end(), uint8_t{0xFF});
  if (!file.bytes.empty()) std::memcpy(image.data(), file.bytes.data(), file.bytes.size());
  length = static_cast<uint32_t>(file.bytes.size());
  return true;
}

}  // namespace

bool LoadMcuFile(ImageStore& store, Ui& ui) {
  const bool loaded =
      LoadRawImage(store.openFileName, RawKind::Mcu, store.mcuImage, store.McuLength, ui);
  store.mcuLoadFailed = !loaded;
  return loaded;
}

bool LoadRomFile(ImageStore& store, Ui& ui) {
  const bool loaded =
      LoadRawImage(store.openFileName, RawKind::Rom, store.q9Image, store.Q9Length, ui);
  store.q9LoadFailed = !loaded;
  return loaded;
}

}  // namespace q9
