#pragma once
// One Q9 flash download: streams the Q9 image to the running flash tool, which writes it into
// every serial-flash chip it finds and reports a read-back sum per chip position.
#include <cstdint>
#include <string>

#include "images/image_store.h"
#include "serial/phase_context.h"

namespace q9 {

inline constexpr const char* kFlashToolSilentMessage =
    "The flash tool stopped answering!\n\nThe Q9 flash is not confirmed.";

// The bytes sent: Q9Length rounded up to whole 1024-byte blocks (never past the buffer).
uint32_t TransferLength(const ImageStore& store);
// The sum, modulo 65536, of the first `length` bytes of the Q9 image.
uint16_t ImageSum(const ImageStore& store, uint32_t length);

// Opens ctx.portName at 460800 8N1, keeps the MCU running (RTS low, DTR released through the
// polarity in ctx.link), connects, sends header and blocks, and judges the chips' sums.
// Progress and the outcome go to `statusLine` (1..3; any other value shows no text) and the
// gauge. The sums are judged by the board rules, or against ctx.checks.expectedChips when it
// names positions; they go to ctx.findings when given. Returns true when the verification
// is accepted: only then may the caller clear Q9VerifyFailed. The port is closed on every
// path that opened it, and every wait for the flash tool is bounded: a bound that runs out
// ends the line's text with "ERROR!", closes the port and shows kFlashToolSilentMessage.
// A stop (ctx.stop) ends it at the next block or within a wait: the line's text then ends
// with "Stopped", the port is closed, no message is shown, and the result is false.
bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine);

}  // namespace q9
