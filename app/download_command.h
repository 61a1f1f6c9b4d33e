#pragma once
// The Download command without the window: decides from the loaded images which phases run,
// runs them in order, carries their outcome in two flags and shows the verdict on status
// line 3. All state of one Download lives in the call, so the command can be run again (or
// by another front end) without leftovers.
#include <cstdint>
#include <span>
#include <string>

#include "app/download_phases.h"
#include "images/image_store.h"
#include "serial/phase_context.h"

namespace q9 {

inline constexpr const char* kPleaseLoadFileMessage = "Please Load File!";
inline constexpr const char* kNoMcuImageMessage =
    "No MCU image loaded!\n\nPlease Load File with the MCU program (HEX, BIN or STB).";
inline constexpr const char* kMcuLoadFailedMessage =
    "The MCU image did not load!\n\nPlease Load File with the MCU program (HEX, BIN or STB) again.";
inline constexpr const char* kQ9LoadFailedMessage =
    "The Q9 flash image did not load!\n\nPlease Load File with the ROM or STB file again.";
inline constexpr const char* kNoFlashToolMessage =
    "This updater carries no flash tool, so it cannot write the Q9 flash.";
// Between starting the flash tool and talking to it.
inline constexpr uint32_t kFlashToolStartPauseMs = 300;

enum class Verdict : uint8_t {
  None,     // the Download stopped before its verdict; status line 3 stays empty
  Ok,       // "OK!"
  Error,    // "ERROR!"
  Stopped,  // "Stopped": ended on a stop request (PhaseContext::stop), never "OK!"
};

// The phases of a Download, in the order they run.
enum class DownloadPhase : uint8_t { None, FlashTool, Q9Flash, Mcu };

// "flash-tool", "q9-flash", "mcu"; empty for None.
const char* PhaseName(DownloadPhase phase);

struct DownloadOutcome {
  Verdict verdict = Verdict::None;
  bool mcuWriteFailed = true;
  bool q9VerifyFailed = true;
  // Verdict::Stopped: the phase that was running or about to run when the stop came.
  DownloadPhase stoppedIn = DownloadPhase::None;
};

// Button2Click. `flashToolImage` is written into the MCU before a Q9 flash download.
// A failed HEX reload, an image whose last load failed, a missing MCU image, one that does
// not start as a program, or a missing flash tool stop the Download after their message
// box, before any port is opened.
// A stop requested through ctx.stop ends the running phase at its next safe point (its
// line ends with "Stopped"), runs no further phase, and shows "Stopped" on line 3 with
// Verdict::Stopped; the port is closed and the machine can take the next Download.
// A phase that refuses to go on before it writes (a backup of the Q9 flash that could not be
// made or saved) ends the Download after its message box: no further phase, nothing written
// to the chips or the MCU, line 3 empty.
DownloadOutcome RunDownload(ImageStore& store, PhaseContext& ctx,
                            std::span<const uint8_t> flashToolImage, DownloadPhases& phases);

// The same with the machine's phases.
DownloadOutcome RunDownload(ImageStore& store, PhaseContext& ctx,
                            std::span<const uint8_t> flashToolImage);

// Why a set cannot be Downloaded as it stands, in the words of the message box that says
// so (nothing loaded, a load that failed, no MCU image, an MCU image that does not start
// as a program unless checks.anyMcuImage, no flash tool for a Q9 image); empty when it can.
std::string DownloadRefusal(const ImageStore& store, std::span<const uint8_t> flashToolImage,
                            const DownloadChecks& checks = {});

// A Download of a set the front end has loaded itself just before and keeps unchanged until
// the Download ends: the HEX file is not read again, and nothing is written to the store,
// so several machines may be Downloaded from one store at the same time. A set that is
// refused (above) stops after its message box, before any port is opened.
DownloadOutcome RunDownloadOfLoadedSet(const ImageStore& store, PhaseContext& ctx,
                                       std::span<const uint8_t> flashToolImage,
                                       DownloadPhases& phases);

}  // namespace q9
