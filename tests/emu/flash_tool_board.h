#pragma once
// The real flash tool image running on an emulated board, with a host on its serial line
// that speaks the tool's wire protocol. `mcu` stays empty when the build carries no image.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flashtool/flash_tool_image.h"
#include "sim/emu/emulated_mcu.h"
#include "tests/emu/flash_tool_host.h"
#include "tests/emu/wire_host.h"

namespace q9::sim::test {

struct FlashToolBoard {
  // Starts the tool and lets `startUp` pass (its chip detection) before the host acts.
  // `beforeStart` sees the board first, as an earlier run left it.
  FlashToolBoard(const BoardConfig& board, SimTime startUp,
                 const std::function<void(Board&)>& beforeStart = {}) {
    const auto image = FlashToolImage();
    if (image.empty() || image.size() > flash.size()) return;
    std::copy(image.begin(), image.end(), flash.begin());
    mcu = std::make_unique<EmulatedMcu>(flash, board);
    if (beforeStart) beforeStart(mcu->GetBoard());
    mcu->Start(0, EmulatedMcu::kFlashBase);
    wire = std::make_unique<WireHost>(*mcu);
    host = std::make_unique<FlashToolHost>(*wire);
    wire->Idle(startUp);
  }
  Board& board() { return mcu->GetBoard(); }
  std::string FaultText() const { return mcu->Fault() ? mcu->Fault()->message : std::string("none"); }

  std::vector<uint8_t> flash = std::vector<uint8_t>(64 * 1024, 0xFF);
  std::unique_ptr<EmulatedMcu> mcu;
  std::unique_ptr<WireHost> wire;
  std::unique_ptr<FlashToolHost> host;
};

}  // namespace q9::sim::test
