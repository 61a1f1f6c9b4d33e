#include "sim/simulated_q9.h"

#include <charconv>
#include <memory>

namespace q9::sim {

SimulatedQ9::SimulatedQ9(const SimulatedQ9Options& options) : machine_(options.machine) {
  const BoardConfig board = options.board;
  const FlashTraits flashTraits{TraitsOf(options.machine.personality).pageSize, options.machine.mcuWriteProtected};
  machine_.SetProgramFactory([this, board, flashTraits](std::span<uint8_t> flash, std::span<uint8_t> ram) {
    auto mcu = std::make_unique<EmulatedMcu>(flash, board, ram, flashTraits);
    mcu_ = mcu.get();
    return mcu;
  });
}

std::vector<uint8_t> SimulatedQ9::ChipContents(unsigned position, size_t length) {
  SpiNorChip* chip = GetBoard().Chip(position);
  if (!chip) return {};
  if (length > chip->Capacity()) length = chip->Capacity();
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = chip->Peek(static_cast<uint32_t>(i));
  return out;
}

double SimulatedQ9::SimulatedSeconds() const {
  return static_cast<double>(machine_.Now()) / (1000.0 * static_cast<double>(kNsPerMs));
}

namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool ParsePosition(std::string_view text, const BoardConfig& board, unsigned& position,
                   std::string* error) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 1 ||
      value > Board::PositionCount(board.layout))
    return Fail(error, "no chip position '" + std::string(text) + "' on a " +
                           (board.layout == BoardLayout::NineChip ? "nine" : "four") +
                           "-chip board");
  position = value;
  return true;
}

}  // namespace

bool ApplyBoardLayout(BoardConfig& board, std::string_view layout, std::string* error) {
  BoardLayout chosen;
  if (layout == "nine") chosen = BoardLayout::NineChip;
  else if (layout == "four") chosen = BoardLayout::FourChip;
  else return Fail(error, "board must be nine or four, not '" + std::string(layout) + "'");
  // A new layout comes fully fitted; --sim-chips narrows it down.
  BoardConfig next = board;
  next.layout = chosen;
  next.positions = {};
  for (unsigned p = 1; p <= Board::PositionCount(chosen); ++p)
    next.positions[p - 1] = ChipFitting::Good();
  board = next;
  return true;
}

bool ApplyFittedChips(BoardConfig& board, std::string_view positions, std::string* error) {
  BoardConfig next = board;
  for (auto& slot : next.positions) slot.fitted = false;
  std::string_view rest = positions;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    unsigned position = 0;
    if (!item.empty()) {
      if (!ParsePosition(item, next, position, error)) return false;
      next.positions[position - 1].fitted = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  board = next;
  return true;
}

bool ApplyChipFault(BoardConfig& board, std::string_view fault, std::string* error) {
  const size_t colon = fault.find(':');
  if (colon == std::string_view::npos)
    return Fail(error, "chip fault must be POS:KIND, not '" + std::string(fault) + "'");
  unsigned position = 0;
  if (!ParsePosition(fault.substr(0, colon), board, position, error)) return false;
  const std::string_view kind = fault.substr(colon + 1);
  ChipFitting fitting = board.positions[position - 1];
  fitting.fitted = true;
  if (kind == "dead") {
    fitting = ChipFitting{};  // nothing answers at this position
  } else if (kind == "foreign") {
    fitting.foreignMaker = true;
  } else if (kind == "protected") {
    fitting.blockProtected = true;
  } else if (kind == "stuck") {
    fitting.stuckBit = StuckBit{0x100, 3, false};  // one cell in the first page reads 0
  } else if (kind == "slow") {
    fitting.eraseTimes = kMaximumEraseTimes;  // sound, but every erase at its datasheet maximum
  } else {
    return Fail(error, "chip fault kind must be stuck, dead, foreign, protected or slow, not '" +
                           std::string(kind) + "'");
  }
  board.positions[position - 1] = fitting;
  return true;
}

bool ApplyChipTiming(BoardConfig& board, std::string_view timing, std::string* error) {
  if (timing == "typical") board.timing = ChipTiming::Typical;
  else if (timing == "fast") board.timing = ChipTiming::Fast;
  else if (timing == "slow") board.timing = ChipTiming::Slow;
  else return Fail(error, "chip timing must be typical, fast or slow, not '" + std::string(timing) + "'");
  return true;
}

}  // namespace q9::sim
