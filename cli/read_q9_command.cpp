// read-q9: the Q9 flash read back to a file through the flash tool. The flash tool is written
// into the MCU as a Download does, then every chip position that answers is read over the
// fast link; where positions disagree, each one's own contents go beside the file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/download_command.h"
#include "app/carried_flash_tool.h"
#include "app/download_phases.h"
#include "cli/commands.h"
#include "cli/download_options.h"
#include "cli/output_paths.h"
#include "cli/progress_report.h"
#include "cli/read_extent.h"
#include "cli/simulation_options.h"
#include "cli/stop_signals.h"
#include "cli/terminal.h"
#include "cli/terminal_ui.h"
#include "flashlink/read_q9_flash.h"

namespace q9::cli {
namespace {

struct ReadOptions {
  std::string port;
  std::string file;
  std::string length;   // --length as given: bytes, or "all"; empty: as far as the record tells
  std::string logFile;  // the Downloads' record, which tells how far their image reached
  uint32_t maxBaud = 0;
  SimulationOptions sim;
};

constexpr const char* kFlashToolText = "Falsh tools...";

std::string PositionList(uint16_t mask) {
  std::string list;
  for (unsigned p = 0; p < 9; ++p)
    if (mask & (1u << p)) list += (list.empty() ? "" : ",") + std::to_string(p + 1);
  return list;
}

std::string SizeText(uint32_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes >> 10) + " KiB";
}

// What the read found beyond its file: positions read otherwise, smaller chips, chips whose
// capacity code names no size.
void TellFindings(TerminalUi& terminal, const Q9ReadBack& read, const ReadBackFiles& files) {
  const FastReadResult& r = read.result;
  for (unsigned p = 0; p < 9; ++p) {
    const uint32_t bit = 1u << p;
    const std::string position = "position " + std::to_string(p + 1);
    if (read.chips.unreadable & bit) {
      std::ostringstream code;
      code << std::hex << static_cast<unsigned>(read.chips.jedec[p][2]);
      terminal.PutNote(position + " answers with capacity code 0x" + code.str() + ", which names no size: not read");
    } else if ((r.read & bit) && read.chips.Capacity(p) < r.length) {
      terminal.PutNote(position + " holds " + SizeText(read.chips.Capacity(p)) + ": read to its end");
    }
  }
  for (size_t i = 0; i < files.written.size(); ++i) terminal.PutResult("file: " + files.written[i]);
  if (r.differing != 0) {
    const bool one = (r.differing & (r.differing - 1)) == 0;
    terminal.PutNote((one ? "position " : "positions ") + PositionList(r.differing) +
                     (one ? " reads otherwise than the others: it is" : " read otherwise than the others: each is") +
                     " in a file of its own beside " + files.written.front());
  }
}

// The bytes to read from address 0 (0: the whole of the largest chip), and a note on where a
// length the user did not give came from.
uint64_t LengthToRead(const ReadOptions& options, TerminalUi& terminal) {
  if (!options.length.empty()) return ParseReadLength(options.length, nullptr).value_or(0);
  if (options.logFile.empty()) {
    terminal.PutNote("note: reading the whole chip; --log FILE (the Downloads' record) reads only as far "
                     "as the last Download's image, --length as far as asked");
    return 0;
  }
  std::ifstream log(options.logFile, std::ios::binary);
  const RecordedExtent extent = ExtentFromRecord(log, options.port);
  if (extent.length == 0) {
    terminal.PutNote("note: reading the whole chip: " + extent.said);
    return 0;
  }
  terminal.PutNote("note: reading " + extent.said + "; --length all reads the whole chip");
  return extent.length;
}

int RunRead(const ReadOptions& options, bool simulated) {
  CatchStopSignals();
  std::string error;
  std::unique_ptr<DownloadTarget> target =
      simulated ? MakeSimulatedTarget(options.sim, &error) : MakeSystemTarget();
  if (!target) throw CLI::ValidationError("simulated machine", error);
  // As a Download shows it: a bar on a terminal, plain lines in a log or a pipe.
  ProgressReport progress(IsTerminal(stderr) ? ProgressReport::Style::Bar : ProgressReport::Style::Lines, {});
  TerminalUi terminal({}, false, &progress);
  Ui& ui = terminal;
  const uint64_t length = LengthToRead(options, terminal);
  const std::span<const uint8_t> flashTool = CarriedFlashTool();
  if (flashTool.empty()) {
    ui.ShowMessage(kNoFlashToolMessage);
    return 1;
  }
  const StopRequest& stop = ProcessStopRequest();
  LinkState link;
  PhaseContext ctx{ui, target->Ports(), target->TargetClock(), link, options.port};
  ctx.stop = &stop;
  ctx.checks.maxBaud = options.maxBaud;
  MachinePhases phases;
  const int loaded = phases.ProgramMcu(ctx, flashTool, kFlashToolText, 1);
  std::optional<Q9ReadBack> read;
  if (loaded == 0 && !stop.Requested()) {
    SleepUnlessStopped(ctx.clock, ctx.stop, kFlashToolStartPauseMs);
    if (!stop.Requested()) read = ReadQ9Flash(ctx, static_cast<uint32_t>(length), 2);
  }
  bool ok = false;
  if (read) {
    const ReadBackFiles files = WriteReadBack(*read, options.file);
    if (!files.failure.empty()) {
      ui.ShowMessage("The Q9 flash was read, but not saved!\n\n" + files.failure);
    } else {
      TellFindings(terminal, *read, files);
      // Agreeing data prove nothing of a position where no chip answered: a blank board
      // reads the same with a dead chip.
      const uint16_t silent = SilentPositions(read->chips);
      if (silent != 0) {
        const bool one = (silent & (silent - 1)) == 0;
        ui.ShowMessage(std::string(one ? "No chip answered at position " : "No chip answered at positions ") +
                       PositionList(silent) + "!\n\nIts JEDEC ID read got no answer: the file holds only " +
                       "what the other positions hold.");
      }
      ok = read->result.differing == 0 && silent == 0;
    }
  }
  if (!stop.Requested()) ui.SetStatusLine(3, ok ? "OK!" : "ERROR!");
  if (loaded == 0)
    terminal.PutNote("note: the MCU now holds the flash tool: a Download puts the machine's own program back");
  if (const auto seconds = target->SimulatedSeconds(); seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "simulated time: %.3f s", *seconds);
    terminal.PutResult(text);
  }
  target->Dump(&error);
  if (const int stopped = StopExitStatus(); stopped != 0) return stopped;
  return ok ? 0 : 1;
}

std::string LengthProblem(std::string& text) {
  std::string problem;
  return ParseReadLength(text, &problem) ? std::string() : problem;
}

}  // namespace

void AddReadQ9Command(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ReadOptions>();
  auto* cmd = app.add_subcommand("read-q9", "Read the Q9 flash back to a file");
  cmd->add_option("--port", options->port,
                  "serial port (e.g. /dev/ttyUSB0, COM3), or sim for a built-in simulated machine")
      ->type_name("PORT")
      ->required();
  cmd->add_option("FILE", options->file,
                  "the file the Q9 flash goes to; a chip position N that reads otherwise than "
                  "the others goes to FILE's name with .chipN before its extension "
                  "(q9.rom: q9.chip3.rom)")
      ->type_name("FILE")
      ->required();
  cmd->add_option("--length", options->length,
                  "bytes to read from address 0, in whole KiB (e.g. 1048576, 1MiB, 512KiB), or "
                  "all for the whole of the largest chip; default: as far as the Q9 image of "
                  "the last Download to the port that --log records, else the whole chip")
      ->type_name("BYTES|all")
      ->check(CLI::Validator(LengthProblem, "BYTES|all"));
  cmd->add_option("--log", options->logFile,
                  "the record download --log appends to: without --length, the read goes as "
                  "far as the Q9 image the last Download to this port wrote (read, never written)")
      ->type_name("FILE");
  cmd->add_option("--baud", options->maxBaud,
                  "the fastest rate the fast link may use, in bit/s (from 460800)")
      ->type_name("BAUD")
      ->check(CLI::Range(460800u, 12'000'000u));
  auto simOptions = AddSimulationOptions(*cmd, options->sim);
  cmd->footer(
      "Every chip position that answers is read and compared with the others; the file holds "
      "what most of them hold.\n"
      "The flash tool is written into the MCU first, as a Download does: the machine's own "
      "program is gone until the next Download.\n"
      "\n"
      "Exit codes:\n"
      "  0    read and saved, every position alike\n"
      "  1    a failure was shown, or positions read otherwise (their files are saved)\n"
      "  2    the command line was not understood\n"
      "  130  stopped by Ctrl+C (SIGINT); 143 by SIGTERM, 129 by SIGHUP\n"
      "\n"
      "Examples:\n"
      "  q9flash read-q9 --port /dev/ttyUSB0 --log line.jsonl old.rom\n"
      "  q9flash read-q9 --port COM3 --length 4MiB old.rom\n"
      "  q9flash read-q9 --port /dev/ttyUSB0 --length all whole.rom\n");
  cmd->callback([options, simOptions, &exitCode] {
#ifdef Q9_WITH_SIM
    const bool simulated = options->port == kSimulatedPortName;
#else
    const bool simulated = false;
#endif
    for (const CLI::Option* option : *simOptions)
      if (option->count() > 0 && !simulated)
        throw CLI::ValidationError(option->get_name(), "only for the simulated machine (--port sim)");
    // Only a file is read as the record: a FIFO or a device could hold the read for ever.
    std::error_code ec;
    if (!options->logFile.empty() && !std::filesystem::is_regular_file(options->logFile, ec))
      throw CLI::ValidationError("--log", options->logFile + ": not a regular file");
    const std::filesystem::path parent = std::filesystem::path(options->file).parent_path();
    if (!parent.empty() && !std::filesystem::is_directory(parent))
      throw CLI::ValidationError("FILE", parent.string() + " is no folder");
    // The file and every position's file beside it are written, never standard output: the
    // status lines go there.
    std::vector<PlannedOutput> outputs{{"the file", options->file}};
    for (unsigned p = 0; p < 9; ++p) outputs.push_back({"a position's file", PositionFilePath(options->file, p)});
    if (simulated && !options->sim.dumpDir.empty()) {
      outputs.push_back({"the dump", options->sim.dumpDir, true});
      for (const std::string& file : SimulationDumpFiles(options->sim.dumpDir)) outputs.push_back({"the dump", file});
    }
    // The record is read, never written: no output may be it.
    std::vector<std::string> inputs;
    if (!options->logFile.empty()) inputs.push_back(options->logFile);
    if (const OutputProblem problem = CheckOutputs(inputs, outputs, "the status lines"); !problem.Ok()) {
      TerminalUi().ShowDetailedMessage(problem.title, problem.detail);
      exitCode = 1;
      return;
    }
    exitCode = RunRead(*options, simulated);
  });
}

}  // namespace q9::cli
