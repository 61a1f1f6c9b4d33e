#pragma once
// One Q9 flash download: streams the Q9 image to the running flash tool, which writes it into
// every serial-flash chip it finds and reports a read-back sum per chip position.
#include <cstdint>
#include <string>

#include "flashlink/fast_link.h"
#include "images/image_store.h"
#include "serial/phase_context.h"

namespace q9 {

inline constexpr const char* kFlashToolSilentMessage =
    "The flash tool stopped answering!\n\nThe Q9 flash is not confirmed.";
inline constexpr const char* kLinkDamagedMessage =
    "The line to the flash tool damaged the same block again and again!\n\nThe Q9 flash is "
    "not confirmed. Try a lower rate (--baud) or another cable.";

// The bytes sent: Q9Length rounded up to whole 1024-byte blocks (never past the buffer).
uint32_t TransferLength(const ImageStore& store);
// The sum, modulo 65536, of the first `length` bytes of the Q9 image.
uint16_t ImageSum(const ImageStore& store, uint32_t length);

// Opens ctx.portName at 460800 8N1, keeps the MCU running (RTS low, DTR released through the
// polarity in ctx.link) and connects. Unless ctx.checks asks for the original protocol, it
// queries the flash tool for the fast link: a faster line, checked blocks (erased ones
// skipped) and a report that says of each position whether a chip answered and whether it
// holds the image. Without an answer it goes on with the original protocol: header and
// blocks, and the chips' sums judged.
// Progress and the outcome go to `statusLine` (1..3; any other value shows no text) and the
// gauge. The sums are judged by the board rules, or against ctx.checks.expectedChips when it
// names positions; they go to ctx.findings when given. Returns true when the verification
// is accepted: only then may the caller clear Q9VerifyFailed. The port is closed on every
// path that opened it, and every wait for the flash tool is bounded: a bound that runs out
// ends the line's text with "ERROR!", closes the port and shows kFlashToolSilentMessage.
// A stop (ctx.stop) ends it at the next block or within a wait: the line's text then ends
// with "Stopped", the port is closed, no message is shown, and the result is false.
bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine);

// The same over a fast-link session already open on `port`, from the rate's negotiation to
// the verdict. With `sessionKept`, a transfer that reached its verdict leaves the session
// and the port open for the caller's next transfer (*sessionKept true); every other end
// closes the port as above.
bool DownloadOverFastLink(PhaseContext& ctx, const ImageStore& store, FastLinkSession& session,
                          SerialPort& port, int statusLine, bool* sessionKept = nullptr);

}  // namespace q9
