#include "flashlink/read_q9_flash.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "flashlink/flash_tool_link.h"
#include "images/whole_file_writer.h"
#include "serial/bootloader_link.h"

namespace q9 {
namespace {

constexpr uint32_t kRunLevelsSettleMs = 100;
constexpr int kOpenTries = 3;

void ShowStatus(Ui& ui, int line, const std::string& text) {
  if (line >= 1 && line <= 3) ui.SetStatusLine(line, text);
  ui.ProcessMessages();
}

std::string Hex24(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", address);
  return text;
}

}  // namespace

std::optional<Q9ReadBack> ReadOverFastLink(PhaseContext& ctx, FastLinkSession& session, uint32_t length,
                                           int statusLine, const std::string& statusText,
                                           const std::string& failureTail, ProgressStep step) {
  Ui& ui = ctx.ui;
  auto fail = [&](const std::string& message) -> std::optional<Q9ReadBack> {
    ShowStatus(ui, statusLine, statusText + (session.Stopped() ? kStoppedText : "ERROR!"));
    if (!session.Stopped()) ui.ShowMessage(message);
    return std::nullopt;
  };
  if (!(session.Answer().capabilities & fast::kCapRead)) return fail(kCannotReadMessage);
  ShowStatus(ui, statusLine, statusText);
  ui.SetProgress(0);
  ui.ReportProgress({step});
  const uint32_t damagedBefore = session.Damaged();
  const std::optional<FoundChips> chips = FindChips(session);
  if (!chips && session.Damaged() != damagedBefore)
    return fail(std::string(kReadAnswersDamagedMessage) + "\n\n" + failureTail +
                " Try a lower rate (--baud) or another cable.");
  if (!chips) return fail(std::string(kReadSilentMessage) + "\n\n" + failureTail);
  if (chips->Largest() == 0) return fail(kNoChipToReadMessage);

  Q9ReadBack read{*chips, {}};
  const uint32_t wanted = length == 0 ? chips->Largest() : length;
  const uint64_t total = std::min(wanted, chips->Largest());
  ui.ReportProgress({step, 0, total});
  read.result = FastRead(session, ctx.clock, *chips, wanted, [&](int percent) {
    ui.SetProgress(percent);
    ui.ReportProgress({step, total * static_cast<uint64_t>(ClampPercent(percent)) / 100, total});
    ui.ProcessMessages();
  });
  switch (read.result.end) {
    case FastReadResult::End::Read: return read;
    case FastReadResult::End::Damaged:
      return fail(std::string(kReadDamagedMessage) + "\n\n" + failureTail +
                  " Try a lower rate (--baud) or another cable.");
    case FastReadResult::End::Refused:
      return fail(std::string(kReadRefusedMessage) + " (at " + Hex24(read.result.refusedAt) + ")\n\n" +
                  failureTail);
    case FastReadResult::End::Silent:
    case FastReadResult::End::Stopped: break;
  }
  return fail(std::string(kReadSilentMessage) + "\n\n" + failureTail);
}

std::optional<Q9ReadBack> ReadQ9Flash(PhaseContext& ctx, uint32_t length, int statusLine) {
  Ui& ui = ctx.ui;
  OpenError why = OpenError::None;
  auto port = OpenFlashToolPort(ctx, &why);
  if (!port) {
    ui.ShowDetailedMessage("Can't open " + ctx.portName, ctx.ports.OpenFailureReason(ctx.portName, why));
    return std::nullopt;
  }
  BootloaderLink link(*port, ctx.clock, ctx.link, ctx.stop);
  // Leave the MCU out of reset and in its flash program: the flash tool just started.
  link.SetRts(false);
  link.SetDtr(true);
  ui.ReportProgress({ProgressStep::ConnectingToTool});
  SleepUnlessStopped(ctx.clock, ctx.stop, kRunLevelsSettleMs, true);

  constexpr const char* kNothingWritten = "The Q9 flash was not read: no file was written.";
  FastLinkSession session(*port, ctx.clock, ctx.stop);
  std::optional<Q9ReadBack> read;
  // A probe or query answer damaged on the line is asked for again: the flash tool answers
  // the probe in its session as well.
  bool opened = false;
  for (int attempt = 0; attempt < kOpenTries && !opened && !session.Over(); ++attempt) opened = session.Open();
  if (!opened || !session.Negotiate(ctx.checks.maxBaud)) {
    ShowStatus(ui, statusLine, std::string(kReadText) + (session.Stopped() ? kStoppedText : "ERROR!"));
    // A flash tool that answers only the original protocol cannot read.
    if (!session.Stopped())
      ui.ShowMessage(session.Lost() ? std::string(kReadSilentMessage) + "\n\n" + kNothingWritten
                                    : std::string(kCannotReadMessage));
  } else {
    if (ctx.findings) {
      ctx.findings->flashToolProtocol = "fast";
      ctx.findings->flashToolBaud = session.Rate();
    }
    read = ReadOverFastLink(ctx, session, length, statusLine, kReadText, kNothingWritten,
                            ProgressStep::ReadingQ9);
  }
  if (read) {
    ShowStatus(ui, statusLine, std::string(kReadText) + "done!");
    // The flash tool goes back to the base rate; were the goodbye lost, it does on its own.
    const uint16_t bye = session.NextSequence();
    session.Request(fast::EncodeFrame(fast::kBye, bye), fast::kByeOk, bye, 100, 1);
  }
  port->Close();
  return read;
}

std::string PositionFilePath(const std::string& path, unsigned position) {
  std::filesystem::path p(path);
  const std::string chip = ".chip" + std::to_string(position + 1);
  return (p.parent_path() / (p.stem().string() + chip + p.extension().string())).string();
}

std::string BackupFilePath(const std::string& dir, const std::string& unit) {
  // The unit's ID or the port's own name, without /dev/ (or \\.\) and with nothing a file
  // name cannot hold.
  std::string name = unit;
  for (const std::string prefix : {"/dev/", "\\\\.\\"})
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
  for (char& c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
  if (name.empty()) name = "port";
  const std::filesystem::path folder(dir);
  // A name is taken when anything is there, a link that points nowhere as much as a file:
  // the image's name, or one of its positions' names beside it.
  auto taken = [](const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return status.type() != std::filesystem::file_type::not_found && !error;
  };
  for (unsigned n = 1; n <= kBackupNames; ++n) {
    // Appended piece by piece: GCC 12 at -O3 takes the one-line sum for an overlapping copy.
    std::string file = "q9-backup-";
    file += name;
    if (n > 1) {
      file += '-';
      file += std::to_string(n);
    }
    file += ".rom";
    const std::string candidate = (folder / file).string();
    bool free = !taken(candidate);
    for (unsigned p = 0; free && p < 9; ++p) free = !taken(PositionFilePath(candidate, p));
    if (free) return candidate;
  }
  return {};
}

namespace {

ReadBackFiles WriteReadBackFiles(const Q9ReadBack& read, const std::string& path, bool newOnly) {
  ReadBackFiles files;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::span<const uint8_t> whole(bytes);
    const WholeFileWrite w = newOnly ? WriteNewWholeFile(name, {whole}) : WriteWholeFile(name, {whole});
    if (!w.ok()) {
      files.failure = "cannot write " + name + ": " + w.failure;
      return false;
    }
    files.written.push_back(name);
    return true;
  };
  if (!write(path, read.result.image)) return files;
  for (unsigned p = 0; p < 9; ++p) {
    if (!(read.result.differing & (1u << p))) continue;
    if (!write(PositionFilePath(path, p), read.result.PositionImage(p, read.chips.Capacity(p)))) return files;
  }
  return files;
}

}  // namespace

ReadBackFiles WriteReadBack(const Q9ReadBack& read, const std::string& path) {
  return WriteReadBackFiles(read, path, false);
}

}  // namespace q9

namespace q9 {

ReadBackFiles WriteBackup(const Q9ReadBack& read, const std::string& dir, const std::string& unit) {
  static std::mutex naming;
  const std::lock_guard<std::mutex> lock(naming);
  const std::string path = BackupFilePath(dir, unit);
  if (path.empty()) return {{}, kNoFreeBackupName};
  return WriteReadBackFiles(read, path, true);
}

}  // namespace q9
