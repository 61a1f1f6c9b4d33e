#pragma once
// Load File for a file's bytes already in memory (an image a job carries, or one read and
// checked against its SHA-256 just before): the same reader for the same extension, the same
// refusals and messages, the same labels and LoadedKind, without reading the file again.
#include <string>
#include <string_view>

#include "images/image_store.h"
#include "ui/ui.h"

namespace q9 {

// As LoadChosenFile does for a file called `name` holding `bytes`. Returns true when the
// reader showed no message box.
bool LoadImageBytes(ImageStore& store, Ui& ui, const std::string& name, std::string_view bytes);

}  // namespace q9
