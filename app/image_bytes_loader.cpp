#include "app/image_bytes_loader.h"

#include <algorithm>
#include <cstring>

#include "images/hex_reader.h"
#include "images/load_file.h"
#include "images/messages.h"
#include "images/stb_container.h"

namespace q9 {
namespace {

constexpr char kElfMagic[] = {0x7F, 'E', 'L', 'F'};

// A raw image: the bytes from offset 0, the rest 0xFF; a refusal changes nothing.
bool LoadRaw(std::string_view bytes, bool mcu, std::vector<uint8_t>& image, uint32_t& length,
             Ui& ui) {
  if (bytes.size() > image.size()) {
    ui.ShowMessage(messages::kFileTooLarge);
    return false;
  }
  if (mcu && bytes.size() >= sizeof kElfMagic &&
      std::memcmp(bytes.data(), kElfMagic, sizeof kElfMagic) == 0) {
    ui.ShowMessage(messages::kElfFile);
    return false;
  }
  std::fill(image.begin(), image.end(), uint8_t{0xFF});
  if (!bytes.empty()) std::memcpy(image.data(), bytes.data(), bytes.size());
  length = static_cast<uint32_t>(bytes.size());
  return true;
}

bool LoadHex(ImageStore& store, Ui& ui, const std::string& name, std::string_view bytes) {
  if (bytes.size() > kMaxHexFileBytes) {
    ui.ShowMessage(messages::kHexFileTooLarge);
    store.mcuLoadFailed = true;
    return false;
  }
  const HexReadOutcome outcome = ReadHexText(bytes, store.mcuImage, ui, name);
  store.McuLength = outcome.hexEnd;
  store.mcuLoadFailed = outcome.stopped;
  return !outcome.stopped;
}

}  // namespace

bool LoadImageBytes(ImageStore& store, Ui& ui, const std::string& name, std::string_view bytes) {
  store.openFileName = name;
  const LoadedKind kind = KindOfFileName(name);
  bool loaded = false;
  switch (kind) {
    case LoadedKind::Hex: loaded = LoadHex(store, ui, name, bytes); break;
    case LoadedKind::Stb:
      // Bytes beyond the two largest images are never needed, as for a container file.
      loaded = ReadStbContainer(bytes.substr(0, kStbHeaderSize + 2 * kImageSize), store, ui);
      store.mcuLoadFailed = !loaded;
      store.q9LoadFailed = !loaded;
      break;
    case LoadedKind::Rom:
      loaded = LoadRaw(bytes, false, store.q9Image, store.Q9Length, ui);
      store.q9LoadFailed = !loaded;
      break;
    default:
      loaded = LoadRaw(bytes, true, store.mcuImage, store.McuLength, ui);
      store.mcuLoadFailed = !loaded;
      break;
  }
  NoteLoadedFile(store, ui, kind, name);
  return loaded;
}

}  // namespace q9
