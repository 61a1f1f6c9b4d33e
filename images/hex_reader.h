#pragma once
// The Intel HEX reader: data records, extended linear and extended segment address records,
// mapped into McuImage by dropping the highest address byte (0x08000000 lands at offset 0).
// Only the MCU's flash belongs in the image: a highest address byte of 0x08, or 0x00 for
// files linked from zero.
//
// Bytes that no data record covers keep what McuImage held before: a HEX file overlays
// the image, it does not replace it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"
#include "images/image_store.h"

namespace q9 {

// No HEX text of a 4 MiB image needs more: even one data byte a record, with "\r\n"
// line ends, takes 15 characters a byte, 60 MiB in all.
inline constexpr size_t kMaxHexFileBytes = size_t{64} << 20;

struct HexReadState {
  uint32_t HexBase = 0;  // address set by the last extended address record
  uint32_t HexEnd = 0;   // largest end offset of the data records read so far
  bool sawEndOfFile = false;
  std::string name = "The HEX file";  // the file, as messages name it
  // Bit i: image offset i was written by this load. Sized at the first data record.
  std::vector<uint64_t> written;
};

// Parses and applies one line. Returns 1 to go on, 0 to stop the reading: a checksum
// error or a malformed record (after a message box "Checksum Error reading Hexfile"), a
// data record outside the MCU's flash (after a message that names its address) or beyond
// the image (after "Hex record beyond 4 MiB image"), or one that gives a byte an earlier
// record of this load gave another value ("fw.hex gives 0x08001000 two values"); the
// record that stops the reading writes nothing. A data record of no bytes changes nothing.
// A line without ':' is skipped; text before the ':' and after the checksum is ignored.
int ParseHexRecord(std::string_view line, std::span<uint8_t> image, HexReadState& state, Ui& ui);

struct HexReadOutcome {
  uint32_t hexEnd = 0;    // the new McuLength
  bool stopped = false;   // a record stopped the reading; a message box was shown
};

// Reads HEX text handed over in pieces of any size, line by line ("\n", "\r\n" or "\r" line
// ends, lines of any length, also across pieces). Each record is applied as its line ends.
// `name` is the file as messages name it.
class HexTextReader {
 public:
  HexTextReader(std::span<uint8_t> image, Ui& ui, std::string name = "The HEX file");
  // False once a record has stopped the reading; later pieces are then ignored.
  bool Feed(std::string_view piece);
  // Parses a last line without a line end and tells the outcome. Text that held no
  // end-of-file record stops here, with a message: it may have been cut short. Records
  // after an end-of-file record are applied all the same.
  HexReadOutcome Finish();
  // Whether any line has been parsed, so the image may have changed.
  bool Touched() const { return touched_; }
  // The largest end offset of the data records applied so far.
  uint32_t HexEnd() const { return state_.HexEnd; }

 private:
  void ParseLine(std::string_view line);

  std::span<uint8_t> image_;
  Ui& ui_;
  HexReadState state_;
  std::string partial_;  // the start of a line whose end has not come yet
  bool stopped_ = false;
  bool touched_ = false;
};

// Reads a whole HEX text.
HexReadOutcome ReadHexText(std::string_view text, std::span<uint8_t> image, Ui& ui,
                           std::string name = "The HEX file");

// Reads the file named by store.openFileName into McuImage and sets McuLength, also
// after a record that stopped the reading (McuLength then covers the records before it).
// A file that cannot be opened, or that is larger than any HEX text of a 4 MiB image can
// be, is refused before it is read; nothing changes then. A read error part-way, or a
// file that grows past that size while it is read, stops the reading like a bad record.
// store.mcuLoadFailed records whether this load failed.
// Returns true when the file was read to its end without any message box.
bool LoadHexFile(ImageStore& store, Ui& ui);

}  // namespace q9
