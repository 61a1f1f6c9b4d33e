#pragma once
// The File menu's commands without the window: Load File picks the reader by the chosen
// file's extension, Save as writes a container of the two images.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ui.h"
#include "images/image_store.h"

namespace q9 {

// Asks the user for a file name; empty when the user cancels.
using AskFileName = std::function<std::optional<std::string>()>;

// The part of the name after its last directory separator ('/' or '\').
std::string FileNameWithoutDirectory(std::string_view path);

// The extension of the name without directory, from its last '.' on, ASCII letters in
// upper case; empty when that part has no dot.
std::string UpperCaseExtension(std::string_view path);

// The kind that Load File gives a file of this name: .HEX, .STB, .ROM, anything else.
LoadedKind KindOfFileName(std::string_view path);

// Load File with the file already chosen: records the name in store.openFileName, runs the
// reader for its extension, then sets the label (Label2 for ROM files, Label1 otherwise;
// in the store and through ui.SetFileLabel) to the name without directory, and LoadedKind.
// The label and LoadedKind are set whatever the reader reported.
// Returns true when the reader showed no message box.
bool LoadChosenFile(ImageStore& store, Ui& ui, const std::string& fileName);
// After a load of `fileName` as `kind`, whether it succeeded or not: the image's label (the
// name without folders) in the store and on the form, and the kind last loaded.
void NoteLoadedFile(ImageStore& store, Ui& ui, LoadedKind kind, std::string_view fileName);

// Load File: asks for the file; a cancel changes nothing.
void LoadFile2Click(ImageStore& store, Ui& ui, const AskFileName& askOpenName);

// Save as: refuses with "HEX or ROM file not found!" unless both images hold bytes, then
// asks for the name (a cancel stops), writes the container and sets Label1 to the full
// name of the file last chosen with Load File, also when writing failed.
void Saveas1Click(ImageStore& store, Ui& ui, const AskFileName& askSaveName);

}  // namespace q9
