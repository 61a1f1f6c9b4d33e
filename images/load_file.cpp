#include "images/load_file.h"

#include "images/hex_reader.h"
#include "images/messages.h"
#include "images/raw_loaders.h"
#include "images/stb_container.h"

namespace q9 {

std::string FileNameWithoutDirectory(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string UpperCaseExtension(std::string_view path) {
  const std::string name = FileNameWithoutDirectory(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = name.substr(dot);
  for (char& c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return extension;
}

LoadedKind KindOfFileName(std::string_view path) {
  const std::string extension = UpperCaseExtension(path);
  if (extension == ".HEX") return LoadedKind::Hex;
  if (extension == ".STB") return LoadedKind::Stb;
  if (extension == ".ROM") return LoadedKind::Rom;
  return LoadedKind::RawMcu;
}

bool LoadChosenFile(ImageStore& store, Ui& ui, const std::string& fileName) {
  store.openFileName = fileName;
  const LoadedKind kind = KindOfFileName(fileName);
  bool loaded = false;
  switch (kind) {
    case LoadedKind::Hex: loaded = LoadHexFile(store, ui); break;
    case LoadedKind::Stb: loaded = LoadStbFile(store, ui); break;
    case LoadedKind::Rom: loaded = LoadRomFile(store, ui); break;
    default: loaded = LoadMcuFile(store, ui); break;
  }
  NoteLoadedFile(store, ui, kind, fileName);
  return loaded;
}

void NoteLoadedFile(ImageStore& store, Ui& ui, LoadedKind kind, std::string_view fileName) {
  const std::string label = FileNameWithoutDirectory(fileName);
  if (kind == LoadedKind::Rom) {
    store.q9Label = label;
    ui.SetFileLabel(2, label);
  } else {
    store.mcuLabel = label;
    ui.SetFileLabel(1, label);
  }
  store.loadedKind = kind;
}

void LoadFile2Click(ImageStore& store, Ui& ui, const AskFileName& askOpenName) {
  const auto fileName = askOpenName();
  if (fileName) LoadChosenFile(store, ui, *fileName);
}

void Saveas1Click(ImageStore& store, Ui& ui, const AskFileName& askSaveName) {
  if (store.McuLength == 0 || store.Q9Length == 0) {
    ui.ShowMessage(messages::kHexOrRomNotFound);
    return;
  }
  const auto fileName = askSaveName();
  if (!fileName) return;
  SaveStbFile(store, ui, *fileName);
  store.mcuLabel = store.openFileName;
  ui.SetFileLabel(1, store.openFileName);
}

}  // namespace q9
