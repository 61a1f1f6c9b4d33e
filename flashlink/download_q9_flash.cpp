#include "flashlink/download_q9_flash.h"

#include <algorithm>
#include <array>
#include <vector>

#include "flashlink/fast_link.h"
#include "flashlink/fast_transfer.h"
#include "flashlink/flash_tool_link.h"
#include "wire/flash_tool_protocol.h"
#include "flashlink/read_q9_flash.h"
#include "flashlink/verify_judgement.h"
#include "serial/mcu_identity.h"
#include "flashlink/wait_limits.h"
#include "serial/bootloader_link.h"

namespace q9 {
namespace {

constexpr const char* kNoConnectionMessage =
    "Please Check Machine Power On...flash \n\nSerial Port Select\n";
constexpr const char* kEraseText = "Erase FLASH,wait...";
constexpr const char* kWriteText = "Write Q9 flash...";
constexpr const char* kErrorTail = "ERROR!";
constexpr const char* kBackupText = "Back up Q9 flash...";
constexpr uint32_t kRunLevelsSettleMs = 100;
constexpr size_t kSumBytes = 2 * ftp::kChipPositions;

// The status line this download writes to; remembers its text so a failure can end it.
class StatusLine {
 public:
  StatusLine(Ui& ui, int line) : ui_(ui), line_(line) {}
  void Show(const std::string& text) {
    text_ = text;
    if (line_ >= 1 && line_ <= 3) ui_.SetStatusLine(line_, text_);
  }
  void EndWith(const char* tail) { Show(text_ + tail); }

 private:
  Ui& ui_;
  int line_;
  std::string text_;
};

std::array<uint8_t, ftp::kBlockSize> HeaderBlock(uint32_t length) {
  std::array<uint8_t, ftp::kBlockSize> header;
  header.fill(0xFF);
  for (unsigned i = 0; i < 4; ++i) header[ftp::kHeaderStartOffset + i] = 0x00;
  for (unsigned i = 0; i < 4; ++i)
    header[ftp::kHeaderLengthOffset + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return header;
}

// Reads the 18 sum bytes that follow the 0x88; the flash tool sends them back to back. A read
// that brings nothing has waited out its whole time-out, so the report has broken off.
bool ReadChipSums(SerialPort& port, ChipSums& sums) {
  std::array<uint8_t, kSumBytes> raw{};
  size_t got = 0;
  while (got < raw.size()) {
    const size_t n = port.Read(raw.data() + got, raw.size() - got);
    if (n == 0) return false;
    got += n;
  }
  for (size_t n = 0; n < sums.size(); ++n)
    sums[n] = static_cast<uint16_t>(raw[2 * n] | (raw[2 * n + 1] << 8));
  return true;
}

// Ends a download that stopped: the line's text ends with "ERROR!", the port is closed, and
// the message says why.
bool StopWith(Ui& ui, StatusLine& status, SerialPort& port, const std::string& message) {
  status.EndWith(kErrorTail);
  ui.ProcessMessages();
  port.Close();
  ui.ShowMessage(message);
  return false;
}

// After a stop the flash tool is left waiting for its next frame, block or command; the next
// Download's reset into the bootloader ends it.
bool EndStopped(Ui& ui, StatusLine& status, SerialPort& port) {
  status.EndWith(kStoppedText);
  ui.ProcessMessages();
  port.Close();
  return false;
}

void NoteOutcomes(DownloadFindings* findings, const FastTransferResult& result, uint16_t matched) {
  if (!findings) return;
  findings->chipOutcomesReported = true;
  for (unsigned i = 0; i < result.positions.size(); ++i) {
    findings->chipOutcomes[i] = result.positions[i].outcome;
    findings->chipJedec[i] = result.positions[i].jedec;
  }
  findings->matchedChips = matched;
}

// Tells the Download that nothing more may be written, to the chips or to the MCU.
void Refused(PhaseContext& ctx) {
  if (ctx.findings) ctx.findings->refusedBeforeWriting = true;
}

// The range about to be erased, read and saved in ctx.checks.backupDir. False when the copy
// was not made: the port is closed and the message says why; nothing has been erased.
bool BackUpChips(PhaseContext& ctx, const ImageStore& store, FastLinkSession& session, SerialPort& port,
                 StatusLine& status) {
  Ui& ui = ctx.ui;
  constexpr const char* kNotMade = "The backup was not made, so nothing was erased.";
  status.Show(kBackupText);
  // The erase takes whole 4 KiB sectors.
  const uint64_t sectors = (uint64_t{TransferLength(store)} + 4095) / 4096;
  const auto length = static_cast<uint32_t>(std::min<uint64_t>(sectors * 4096, kChipAddressSpace));
  const auto read = ReadOverFastLink(ctx, session, length, 0, kBackupText, kNotMade, ProgressStep::BackingUpQ9);
  if (!read) {
    if (session.Stopped()) return EndStopped(ui, status, port);
    Refused(ctx);
    status.EndWith(kErrorTail);
    port.Close();
    return false;
  }
  // Named by the unit where its MCU told its unique ID, by the port otherwise.
  const bool known = ctx.findings && ctx.findings->mcuUniqueId;
  const std::string unit = known ? UniqueIdText(*ctx.findings->mcuUniqueId) : ctx.portName;
  const ReadBackFiles files = WriteBackup(*read, ctx.checks.backupDir, unit);
  if (ctx.findings) ctx.findings->backupFiles = files.written;
  if (!files.failure.empty()) {
    Refused(ctx);
    return StopWith(ui, status, port, "The backup of the Q9 flash could not be saved!\n\n" + files.failure + "\n\n" + kNotMade);
  }
  return true;
}

}  // namespace

// The download over the fast link, from the rate's negotiation to the verdict.
bool DownloadOverFastLink(PhaseContext& ctx, const ImageStore& store, FastLinkSession& session,
                          SerialPort& port, int statusLine, bool* sessionKept) {
  Ui& ui = ctx.ui;
  StatusLine status(ui, statusLine);
  if (sessionKept) *sessionKept = false;
  const bool negotiated = session.Negotiate(ctx.checks.maxBaud);
  if (StopRequested(ctx.stop)) return EndStopped(ui, status, port);
  if (!negotiated) return StopWith(ui, status, port, kFlashToolSilentMessage);
  if (ctx.findings) {
    ctx.findings->flashToolProtocol = "fast";
    ctx.findings->flashToolBaud = session.Rate();
  }
  if (!ctx.checks.backupDir.empty() && !BackUpChips(ctx, store, session, port, status)) return false;
  status.Show(kEraseText);
  ui.SetProgress(0);
  ui.ReportProgress({ProgressStep::ErasingQ9});
  ui.ProcessMessages();

  const uint32_t length = TransferLength(store);
  FastTransferSteps steps;
  steps.erased = [&] {
    status.Show(kWriteText);
    ui.ReportProgress({ProgressStep::WritingQ9, 0, length});
    ui.ProcessMessages();
  };
  steps.progress = [&](int percent) {
    ui.SetProgress(percent);
    ui.ReportProgress({ProgressStep::WritingQ9, uint64_t{length} * static_cast<uint64_t>(ClampPercent(percent)) / 100,
                       length});
    ui.ProcessMessages();
  };
  steps.allSent = [&] {
    status.Show(kVerifyText);
    ui.ReportProgress({ProgressStep::CheckingQ9});
  };
  const FastTransferResult result =
      FastTransfer(session, ctx.clock, std::span(store.q9Image.data(), length), steps);
  if (result.end == FastTransferResult::End::Stopped) return EndStopped(ui, status, port);
  if (result.end == FastTransferResult::End::Damaged)
    return StopWith(ui, status, port, kLinkDamagedMessage);
  if (result.end != FastTransferResult::End::Reported)
    return StopWith(ui, status, port, kFlashToolSilentMessage);
  if (sessionKept) {
    *sessionKept = true;  // the caller's next transfer goes over the same session
  } else {
    // The flash tool goes back to the base rate; were the goodbye lost, it does on its own.
    const uint16_t bye = session.NextSequence();
    session.Request(fast::EncodeFrame(fast::kBye, bye), fast::kByeOk, bye, 100, 1);
  }

  std::array<ChipOutcome, 9> outcomes{};
  for (unsigned i = 0; i < outcomes.size(); ++i) outcomes[i] = result.positions[i].outcome;
  const VerifyJudgement judgement = JudgeChipOutcomes(outcomes, ctx.checks.expectedChips);
  NoteOutcomes(ctx.findings, result, judgement.matched);
  status.Show(judgement.text);
  ui.ProcessMessages();
  if (!sessionKept) port.Close();
  return judgement.accepted;
}


uint32_t TransferLength(const ImageStore& store) {
  const uint64_t rounded = (uint64_t{store.Q9Length} + 1023) & ~uint64_t{1023};
  const uint64_t wholeBlocksInBuffer = store.q9Image.size() & ~size_t{1023};
  return static_cast<uint32_t>(std::min(rounded, wholeBlocksInBuffer));
}

uint16_t ImageSum(const ImageStore& store, uint32_t length) {
  uint32_t sum = 0;
  const size_t end = std::min<size_t>(length, store.q9Image.size());
  for (size_t i = 0; i < end; ++i) sum += store.q9Image[i];
  return static_cast<uint16_t>(sum);
}

bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine) {
  Ui& ui = ctx.ui;
  Clock& clock = ctx.clock;
  StatusLine status(ui, statusLine);

  OpenError why = OpenError::None;
  auto port = OpenFlashToolPort(ctx, &why);
  if (!port) {
    ui.ShowDetailedMessage("Can't open " + ctx.portName,
                           ctx.ports.OpenFailureReason(ctx.portName, why));
    return false;
  }
  BootloaderLink link(*port, clock, ctx.link, ctx.stop);

  // Leave the MCU out of reset and in its flash program: the flash tool just started.
  link.SetRts(false);
  link.SetDtr(true);
  ui.ReportProgress({ProgressStep::ConnectingToTool});
  SleepUnlessStopped(clock, ctx.stop, kRunLevelsSettleMs, true);

  auto endStopped = [&] { return EndStopped(ui, status, *port); };

  if (ctx.checks.protocol == FlashToolProtocol::Fast) {
    FastLinkSession session(*port, clock, ctx.stop);
    if (session.Open()) return DownloadOverFastLink(ctx, store, session, *port, statusLine);
    if (link.Stopped()) return endStopped();
    // No answer to the query: the original protocol, from its probe on.
  }
  if (!ctx.checks.backupDir.empty()) {
    // The original protocol cannot read the chips: without their copy nothing is erased.
    if (link.Stopped()) return endStopped();
    Refused(ctx);
    return StopWith(ui, status, *port,
                    std::string(kCannotReadMessage) + "\n\nThe backup was not made, so nothing was erased.");
  }

  if (!ConnectFlashTool(link, clock)) {
    if (link.Stopped()) return endStopped();
    port->Close();
    ui.ShowMessage(kNoConnectionMessage);
    return false;
  }

  if (ctx.findings) {
    ctx.findings->flashToolProtocol = "original";
    ctx.findings->flashToolBaud = kFlashToolLine.baud;
  }
  auto stopSilent = [&] {
    if (link.Stopped()) return endStopped();
    return StopWith(ui, status, *port, kFlashToolSilentMessage);
  };

  status.Show(kEraseText);
  ui.SetProgress(0);
  ui.ReportProgress({ProgressStep::ErasingQ9});
  ui.ProcessMessages();

  const uint32_t length = TransferLength(store);
  const FlashToolWaitLimits limits = WaitLimitsFor(length);
  // The header goes whole or not at all: a flash tool that got part of it would take the
  // next Download's bytes for the rest.
  if (link.Stopped()) return endStopped();
  for (uint8_t b : HeaderBlock(length)) port->Write(&b, 1);
  if (!WaitForByteSince(link, clock, ftp::kEraseDone, clock.TickMs(), limits.eraseDoneMs))
    return stopSilent();

  status.Show(kWriteText);
  ui.ReportProgress({ProgressStep::WritingQ9, 0, length});
  ui.ProcessMessages();

  const uint16_t imageSum = ImageSum(store, length);
  for (uint32_t off = 0; off < length; off += ftp::kBlockSize) {
    if (link.Stopped()) return endStopped();
    port->Write(store.q9Image.data() + off, ftp::kBlockSize);
    if (!WaitForByteSince(link, clock, ftp::kBlockDone, clock.TickMs(), limits.blockDoneMs))
      return stopSilent();
    ui.SetProgress(static_cast<int>((uint64_t{off} * 100 + 102400) / length));
    ui.ReportProgress({ProgressStep::WritingQ9, uint64_t{off} + ftp::kBlockSize, length});
    ui.ProcessMessages();
  }

  status.Show(kVerifyText);
  ui.ReportProgress({ProgressStep::CheckingQ9});
  ChipSums sums{};
  if (!WaitForByteSince(link, clock, ftp::kVerifyReport, clock.TickMs(), limits.verifyReportMs) ||
      !ReadChipSums(*port, sums))
    return stopSilent();

  const VerifyJudgement judgement = JudgeChipSums(sums, imageSum, ctx.checks.expectedChips);
  if (ctx.findings) {
    ctx.findings->chipSumsReported = true;
    ctx.findings->chipSums = sums;
    ctx.findings->imageSum = imageSum;
    ctx.findings->matchedChips = judgement.matched;
  }
  status.Show(judgement.text);
  ui.ProcessMessages();
  port->Close();
  return judgement.accepted;
}

}  // namespace q9
