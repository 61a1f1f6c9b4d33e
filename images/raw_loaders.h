#pragma once
// Raw images: a file's bytes are the image from offset 0.
#include "ui/ui.h"
#include "images/image_store.h"

namespace q9 {

// Read the file named by store.openFileName into McuImage / Q9Image: the whole image is
// filled with 0xFF, then the file's bytes follow from offset 0 and the length is the file's
// size. A file that cannot be opened ("Error opening file") or holds more than 4 MiB
// ("File too large: more than 4 MiB"), and an ELF file given as the MCU image (with a hint
// to convert it), leave image and length as they were.
// Return true when the file was loaded; store.mcuLoadFailed / q9LoadFailed record it.
bool LoadMcuFile(ImageStore& store, Ui& ui);
bool LoadRomFile(ImageStore& store, Ui& ui);

}  // namespace q9
