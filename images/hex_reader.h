#pragma once
// The Intel HEX reader: data records and extended linear address records, mapped into
// McuImage by dropping the highest address byte (0x08000000 lands at offset 0).
//
// Bytes that no data record covers keep what McuImage held before: a HEX file overlays
// the image, it does not replace it.
#include <cstdint>
#include <span>
#include <string_view>

#include "app/ui.h"
#include "images/image_store.h"

namespace q9 {

struct HexReadState {
  uint32_t HexBase = 0;  // offset of the current 64 KiB window
  uint32_t HexEnd = 0;   // largest end offset of the data records read so far
};

// Parses and applies one line. Returns 1 to go on, 0 to stop the reading: a checksum
// error or a malformed record (after a message box "Checksum Error reading Hexfile"), or a
// data record that does not fit the image (after "Hex record beyond 4 MiB image"); the
// record that stops the reading writes nothing. A line without ':' is skipped; text before
// the ':' and after the checksum is ignored.
int ParseHexRecord(std::string_view line, std::span<uint8_t> image, HexReadState& state, Ui& ui);

struct HexReadOutcome {
  uint32_t hexEnd = 0;    // the new McuLength
  bool stopped = false;   // a record stopped the reading; a message box was shown
};

// Reads a whole HEX text, line by line ("\n", "\r\n" or "\r" line ends, lines of any length).
HexReadOutcome ReadHexText(std::string_view text, std::span<uint8_t> image, Ui& ui);

// Reads the file named by store.openFileName into McuImage and sets McuLength, also
// after a record that stopped the reading (McuLength then covers the records before it).
// A file that cannot be opened: "Error opening file", nothing changes.
// Returns true when the file was read to its end without any message box.
bool LoadHexFile(ImageStore& store, Ui& ui);

}  // namespace q9
