// q9flash download and ports, run as the built program against the simulated machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <regex>
#include <set>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using Outcome = q9::test::CommandOutcome;

// Runs q9flash with `args`, or, with wholeCommand, `args` as the whole shell command line.
Outcome RunQ9flash(const std::string& args, bool wholeCommand = false) {
  return q9::test::RunShell(wholeCommand ? args : std::string(Q9FLASH_PATH) + " " + args);
}

// Intel HEX of `data` at 0x08000000: an extended linear address record, then data records.
std::string HexOf(const std::vector<uint8_t>& data) {
  auto record = [](uint8_t type, uint16_t address, const uint8_t* bytes, size_t n) {
    unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF) + type;
    char text[600];
    int at = std::snprintf(text, sizeof text, ":%02zX%04X%02X", n, address, type);
    for (size_t i = 0; i < n; ++i) {
      at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X", bytes[i]);
      sum += bytes[i];
    }
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return std::string(text);
  };
  const uint8_t upper[2] = {0x08, 0x00};
  std::string hex = record(4, 0, upper, 2);
  for (size_t offset = 0; offset < data.size(); offset += 16)
    hex += record(0, static_cast<uint16_t>(offset), data.data() + offset,
                  std::min<size_t>(16, data.size() - offset));
  return hex + ":00000001FF\n";
}

class Q9flashDownload : public ::testing::Test {
 public:
  Q9flashDownload() {
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    image = q9::test::AsProgram(image);
    std::ofstream(dir / "fw.hex") << HexOf(image);
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::ssize(image));
  }
  std::string Path(const char* name) const { return (dir / name).string(); }

  q9::test::ScratchDir scratch{"q9flash-download"};
  const fs::path dir = scratch.Path();
  std::vector<uint8_t> image = std::vector<uint8_t>(5000);
};

TEST_F(Q9flashDownload, HexImageLandsInTheFlashByteForByte) {
  const Outcome run = RunQ9flash("download --port sim " + Path("fw.hex") + " --sim-dump " +
                                 Path("dump"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("line 2: Write GD32...done!\n"), std::string::npos);
  EXPECT_NE(run.output.find("line 3: OK!\n"), std::string::npos);
  EXPECT_NE(run.output.find("simulated time: "), std::string::npos);
  EXPECT_EQ(run.output.find('['), std::string::npos);  // no progress bar into a pipe
  EXPECT_EQ(run.output.find("line 1: \n"), std::string::npos);  // a line only cleared
  std::ifstream dump(dir / "dump" / "mcu-flash.bin", std::ios::binary);
  std::vector<uint8_t> flash((std::istreambuf_iterator<char>(dump)), {});
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST_F(Q9flashDownload, FaultsEndWithTheirMessageAndExitOne) {
  struct Case {
    std::string options;
    std::string message;
  };
  for (const Case& c :
       {Case{"--sim-dead", "message: Please Check Machine Power On \xE2\x80\x93 Serial Port Select: no byte came back"},
        // The MCU image through the bootloader (the original way: the blocks from 0x08000100
        // on, the vector table's last, which stays erased) ...
        Case{"--sim-nack-write 3 --protocol original",
             "message: Write failed at 0x08000300: The vector table was left erased: the machine will stay in "
             "its bootloader until the next Download.\n"},
        // ... and where the bootloader refuses the flash tool's load into RAM, too.
        Case{"--sim-nack-write 3", "message: Write failed at 0x08000100: The vector table was left erased"},
        Case{"--sim-nack-write-once 3 --sim-mcu stm32v3 --sim-dtr inverted --sim-protected",
             "line 3: OK!\n"}}) {
    const Outcome run = RunQ9flash("download --port sim " + Path("fw.bin") + " " + c.options);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.options << "\n" << run.output;
    EXPECT_EQ(run.exitCode, c.message == "line 3: OK!\n" ? 0 : 1) << c.options;
  }
}

TEST_F(Q9flashDownload, NoMcuImageOrNoPortEndsWithAMessage) {
  std::ofstream(dir / "q9.rom", std::ios::binary) << "rom";
  Outcome run = RunQ9flash("download --port sim " + Path("q9.rom"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("message: "), std::string::npos);
  run = RunQ9flash("download --port /nonexistent/ttyUSB9 " + Path("fw.bin"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("message: Can't open /nonexistent/ttyUSB9: no such port \xE2\x80\x93 Plug the USB serial adapter in"),
            std::string::npos)
      << run.output;
}

TEST_F(Q9flashDownload, UsageErrorsExitTwo) {
  for (const std::string& args : {
           std::string("download ") + Path("fw.bin"),
           std::string("download --port sim"),
           "download --port sim --sim-mcu avr " + Path("fw.bin"),
           // A latency must be a number of milliseconds; NaN would pass a range test.
           "download --port sim --sim-latency nan " + Path("fw.bin"),
           "download --port sim --sim-latency inf " + Path("fw.bin"),
           "download --port sim --sim-latency -1 " + Path("fw.bin"),
           "download --port sim --sim-timing medium " + Path("fw.bin"),
           // The simulated machine's options mean nothing on a real port.
           "download --port /nonexistent/ttyUSB9 --sim-board four " + Path("fw.bin"),
           "download --port /nonexistent/ttyUSB9 --sim-dead " + Path("fw.bin"),
           "download --port COM3 --sim-dump " + Path("dump") + " " + Path("fw.bin"),
       }) {
    const Outcome run = RunQ9flash(args);
    EXPECT_EQ(run.exitCode, 2) << args << "\n" << run.output;
    EXPECT_EQ(run.output.find("message: "), std::string::npos) << args;  // no port tried
  }
}

// Results on standard output, everything else on standard error: an error leaves standard
// output empty, --quiet leaves the verdict line alone there, and without a terminal the
// progress comes as plain lines per phase.
TEST_F(Q9flashDownload, ResultsOnStandardOutputMessagesAndProgressOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;          // all of standard output
    std::string errHas;       // a part of standard error
  };
  const std::string fw = Path("fw.bin");
  for (const Case& c : {
           Case{{"download", "--port", "/nonexistent/ttyUSB9", fw}, 1, "",
                "message: Can't open /nonexistent/ttyUSB9: no such port \xE2\x80\x93 Plug the USB serial adapter in"},
           Case{{"download", "--port", "sim", Path("gone.bin")}, 1, "",
                "message: Error opening file: "},
           Case{{"download", "--quiet", "--port", "sim", fw}, 0, "line 3: OK!\n", ""},
           Case{{"download", "--port", "sim", fw}, 0, "", "\nmcu write 100 % 4.8 KiB "},
       }) {
    std::vector<std::string> argv = {Q9FLASH_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    q9::test::StartedProgram run(argv);
    EXPECT_EQ(run.Wait(), c.exitCode) << run.out << run.err;
    if (!c.out.empty() || c.exitCode != 0) {
      EXPECT_EQ(run.out, c.out) << c.args[2];
    }
    EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
  }
}

// Only a program is written: a text file given as the MCU image is refused before any port,
// unless --force-image, which the record keeps.
TEST_F(Q9flashDownload, TextFileIsRefusedUnlessForced) {
  std::ofstream(dir / "notes.txt") << "hello";
  Outcome run = RunQ9flash("download --port sim " + Path("notes.txt"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("message: notes.txt does not start with a program for this MCU "
                            "(stack 0x6C6C6568, reset 0x0000006F)\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("line "), std::string::npos) << run.output;

  run = RunQ9flash("download --force-image --port sim " + Path("notes.txt") + " --log " +
                   Path("line.jsonl"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::ifstream log(dir / "line.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  const auto record = nlohmann::json::parse(line);
  EXPECT_EQ(record["forced-image"], true);
  EXPECT_EQ(record["verdict"], "OK!");
}

// What a field engineer mistypes is named with what was meant; the help groups the
// options, then gives the exit codes and examples.
TEST_F(Q9flashDownload, MistypesAreNamedAndTheHelpShowsTheWay) {
  for (const auto& [args, suggestion] :
       std::vector<std::pair<std::string, std::string>>{
           {"downlaod --port sim " + Path("fw.bin"), "did you mean 'download'?"},
           {"download --prot sim " + Path("fw.bin"), "did you mean '--port'?"},
           {"download --port sim --sim-chps 1 " + Path("fw.bin"), "did you mean '--sim-chips'?"},
           {"flash " + Path("fw.bin"), "the commands are "}}) {
    const Outcome run = RunQ9flash(args);
    EXPECT_EQ(run.exitCode, 2) << args;
    EXPECT_NE(run.output.find(suggestion), std::string::npos) << args << "\n" << run.output;
  }
  const Outcome help = RunQ9flash("download --help");
  EXPECT_EQ(help.exitCode, 0);
  const size_t port = help.output.find("--port");
  const size_t line = help.output.find("Production line:");
  const size_t sim = help.output.find("Simulated machine:");
  const size_t codes = help.output.find("Exit codes:");
  const size_t examples = help.output.find("Examples:");
  EXPECT_LT(port, line) << help.output;
  EXPECT_LT(line, sim);
  EXPECT_LT(sim, codes);
  EXPECT_LT(codes, examples);
  EXPECT_NE(help.output.find("  130  "), std::string::npos);
  EXPECT_GT(help.output.find("--sim-"), sim) << "a --sim-* option among the first ones";
}

// With --json every ending is one JSON object: usage errors, and names that are not UTF-8.
TEST_F(Q9flashDownload, JsonOnEveryPath) {
  const std::string oddName = "fw\xFF\xFE.bin";  // Latin-1 bytes, not UTF-8
  fs::copy_file(dir / "fw.bin", dir / oddName);
  struct Case {
    std::string args;
    int exitCode;
    std::string key;    // a key the object must hold
    std::string value;  // what it holds, for a string; empty: any
  };
  for (const Case& c : {
           Case{"download --json --port sim '" + Path(oddName.c_str()) + "'", 0, "mcu-label",
                "fw\\xFF\\xFE.bin"},
           Case{"download --json --port '/nonexistent/tty\xFF' " + Path("fw.bin"), 1, "messages", ""},
           Case{"download --json --port sim", 2, "usage-error", ""},
           Case{"download --json --port sim --sim-latency nan " + Path("fw.bin"), 2, "usage-error", ""},
           Case{"download --json --port sim --sim-chips 10 " + Path("fw.bin"), 2, "usage-error", ""},
           Case{"download --json --port sim " + Path("missing.bin"), 1, "messages", ""},
       }) {
    const Outcome run = RunQ9flash(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
    const auto json = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << c.args << "\n" << run.output;
    ASSERT_TRUE(json.contains(c.key)) << c.args << "\n" << run.output;
    if (!c.value.empty()) {
      EXPECT_EQ(json[c.key], c.value) << c.args;
    }
  }
}

TEST_F(Q9flashDownload, FilesAndPortsAreNamedWithTheSystemsReason) {
  Outcome run = RunQ9flash("download --port sim " + Path("gone.bin"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("message: Error opening file: " + Path("gone.bin") +
                            ": No such file or directory\n"),
            std::string::npos)
      << run.output;
  run = RunQ9flash("download --port " + Path("fw.bin") + " " + Path("fw.bin"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("message: Can't open " + Path("fw.bin") + ": not a serial port \xE2\x80\x93 Name a serial port"),
            std::string::npos)
      << run.output;
}

// A set with a file that did not load never reaches the machine: the message, exit 1, and
// not one line of a Download.
struct BadSetCase {
  const char* name;
  std::function<std::string(Q9flashDownload&)> files;
  std::string message;
};

class BadSet : public Q9flashDownload, public ::testing::WithParamInterface<BadSetCase> {};

TEST_P(BadSet, StopsBeforeThePortIsOpened) {
  const BadSetCase& c = GetParam();
  const Outcome run = RunQ9flash("timeout 60 " + std::string(Q9FLASH_PATH) +
                                     " download --port sim --sim-dump " + Path("dump") + " " +
                                     c.files(*this),
                                 /*wholeCommand=*/true);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(run.output.rfind("message: " + c.message, 0), 0u) << run.output;
  // No status line of a Download ("line 1: ..."); a message may name a file's line.
  EXPECT_EQ(("\n" + run.output).find("\nline "), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir / "dump"));
}

std::string WriteFile(Q9flashDownload& t, const char* name, const std::string& bytes) {
  std::ofstream(t.dir / name, std::ios::binary) << bytes;
  return t.Path(name);
}

INSTANTIATE_TEST_SUITE_P(
    Download, BadSet,
    ::testing::Values(
        BadSetCase{"HalfReadHexThenRom",
                   [](Q9flashDownload& f) {
                     std::string hex = HexOf(f.image);
                     hex.replace(hex.find('\n', 200) - 2, 2, "00");  // a checksum gone wrong
                     return WriteFile(f, "bad.hex", hex) + " " + WriteFile(f, "q9.rom", "rom");
                   },
                   "Checksum Error reading Hexfile"},
        BadSetCase{"GoodHexThenRomOverFourMiB",
                   [](Q9flashDownload& f) {
                     return f.Path("fw.hex") + " " +
                            WriteFile(f, "big.rom", std::string((4u << 20) + 1, 'x'));
                   },
                   "File too large: more than 4 MiB"},
        BadSetCase{"ElfAsTheMcuImage",
                   [](Q9flashDownload& f) {
                     return WriteFile(f, "fw.elf", std::string("\x7F" "ELF\x01\x01\x01") +
                                                       std::string(100, '\0'));
                   },
                   "This is an ELF file, not an MCU image!"},
        BadSetCase{"RamRecordInTheHex",
                   [](Q9flashDownload& f) {
                     return WriteFile(f, "ram.hex", ":020000042000DA\n:0400000001020304F2\n");
                   },
                   "Hex record at 0x20000000 is outside the MCU flash"},
        BadSetCase{"Fifo",
                   [](Q9flashDownload& f) {
                     mkfifo((f.dir / "pipe.bin").c_str(), 0600);
                     return f.Path("pipe.bin");
                   },
                   "Error opening file: "},
        BadSetCase{"EndlessDevice", [](Q9flashDownload&) { return std::string("/dev/zero"); },
                   "Error opening file: /dev/zero: not a regular file"}),
    [](const auto& c) { return std::string(c.param.name); });

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class Q9flashFullSet : public Q9flashDownload {
 protected:
  Q9flashFullSet() {
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
    rom[0x100] |= 0x08;  // the bit that a "stuck" chip holds at 0
    std::ofstream(dir / "q9.rom", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), std::ssize(rom));
  }
  Outcome Download(const std::string& options) {
    return RunQ9flash("download --port sim " + Path("fw.bin") + " " + Path("q9.rom") +
                      " --sim-timing fast --sim-dump " + Path("dump") + " " + options);
  }
  bool ChipHoldsRom(unsigned position) const {
    const auto chip = ReadAll(dir / "dump" / ("chip-" + std::to_string(position) + ".bin"));
    return chip.size() >= rom.size() && std::equal(rom.begin(), rom.end(), chip.begin());
  }

  std::vector<uint8_t> rom = std::vector<uint8_t>(3000);  // not a whole block: padded with 0xFF
};

TEST_F(Q9flashFullSet, EveryChipAndTheMcuFlashHoldTheImages) {
  const Outcome run = Download("");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("line 1: Falsh tools...done!\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("line 1: Write Q9 flash,Verify...OK!\n"), std::string::npos);
  EXPECT_NE(run.output.find("line 3: OK!\n"), std::string::npos);
  for (unsigned position = 1; position <= 9; ++position)
    EXPECT_TRUE(ChipHoldsRom(position)) << "chip " << position;
  const auto flash = ReadAll(dir / "dump" / "mcu-flash.bin");
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// Both protocols judge the same boards alike.
TEST_F(Q9flashFullSet, BoardsAndChipFaultsDecideTheVerdict) {
  struct Case {
    std::string options;
    std::string line1;
    int exitCode;
  };
  const std::string verify = "Write Q9 flash,Verify...";
  for (const Case& c : {
           Case{"--sim-board four", verify + ",#1,#2,#3,#4 OK!", 0},
           Case{"--sim-chips 1,2,3,4,6,7,8,9", verify + ",#1,#2,#3,#4,#5,#6,#7,#8 OK!", 0},
           Case{"--sim-chips 1", verify + ",#1 ERROR! #2 not found", 1},
           Case{"--sim-chip-fault 2:stuck", verify + "ERROR! #2 failed", 1},
           Case{"--sim-chip-fault 3:foreign --sim-chips 1,2,3,4 --sim-board four",
                verify + ",#1,#2,#4 ERROR! #3 not found", 1},
           // On a nine-chip board a dead or foreign chip is no chip that answered, like an
           // empty socket; the match at position 5 says the board has nine.
           Case{"--sim-chip-fault 2:foreign", verify + "ERROR! #2 not found", 1},
           Case{"--sim-chip-fault 2:dead", verify + "ERROR! #2 not found", 1},
           Case{"--sim-chips 5", verify + "ERROR! #1,#2,#3,#4,#5,#6,#7,#8 not found", 1},
       }) {
    for (const bool original : {true, false}) {
      const std::string options = c.options + (original ? " --protocol original" : "");
      const Outcome run = Download(options);
      EXPECT_NE(run.output.find("line 1: " + c.line1 + "\n"), std::string::npos)
          << options << "\n" << run.output;
      EXPECT_EQ(run.exitCode, c.exitCode) << options;
      EXPECT_NE(run.output.find(c.exitCode == 0 ? "line 3: OK!\n" : "line 3: ERROR!\n"),
                std::string::npos)
          << options;
    }
  }
}

// Chips that take the datasheet maximum for every operation are slow, not faulty, on both
// protocols.
TEST_F(Q9flashFullSet, ChipsAtTheirDatasheetMaximumEndOk) {
  for (const std::string protocol : {" --protocol original", ""}) {
    for (const std::string& options : {std::string("--sim-chip-fault 4:slow --sim-chip-fault 7:slow"),
                                       std::string("--sim-board four --sim-chip-fault 2:slow")}) {
      const Outcome run = Download(options + protocol);
      EXPECT_EQ(run.exitCode, 0) << options << protocol << "\n" << run.output;
    }
    const Outcome run = RunQ9flash("download --port sim " + Path("fw.bin") + " " + Path("q9.rom") +
                                   " --sim-timing slow --sim-dump " + Path("dump") + protocol);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("line 1: Write Q9 flash,Verify...OK!\n"), std::string::npos) << run.output;
    for (unsigned position = 1; position <= 9; ++position)
      EXPECT_TRUE(ChipHoldsRom(position)) << "chip " << position << protocol;
  }
}

// A fault option takes one value: the firmware files after it stay firmware files.
TEST_F(Q9flashFullSet, ChipFaultsTakeOneValueEach) {
  const Outcome run = RunQ9flash("download --port sim --sim-timing fast --sim-chip-fault 2:stuck " +
                                 Path("fw.bin") + " --sim-chip-fault 3:stuck " + Path("q9.rom"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("line 1: Write Q9 flash,Verify...ERROR! #2,#3 failed\n"),
            std::string::npos)
      << run.output;
}

// --trace: every byte on the line with its time, phase and direction. In the Q9 flash
// phase of the original protocol the host sends the probe, the start, the 1024-byte header
// and the image in whole blocks: the trace holds all of them, and nothing else is sent
// there. The fast link's frames carry at least every byte of the image.
TEST_F(Q9flashFullSet, TraceHoldsEveryByteSentWithTimePhaseAndDirection) {
  for (const bool original : {true, false}) {
    const Outcome run =
        Download("--trace " + Path("trace.txt") + (original ? " --protocol original" : ""));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::ifstream trace(dir / "trace.txt");
    const std::regex line(R"( *\d+\.\d{3} (flash-tool|q9-flash|mcu) +(.*))");
    size_t q9Sent = 0, lines = 0;
    std::set<std::string> phases;
    for (std::string text; std::getline(trace, text); ++lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, line)) << text;
      phases.insert(m[1]);
      const std::string what = m[2];
      if (m[1] == "q9-flash" && what.rfind("> ", 0) == 0) q9Sent += (what.size() - 1) / 3;
    }
    EXPECT_EQ(phases, (std::set<std::string>{"flash-tool", "q9-flash", "mcu"})) << original;
    if (original)
      EXPECT_EQ(q9Sent, 1 + 1 + 1024 + 3 * 1024u);
    else
      EXPECT_GT(q9Sent, rom.size());
    EXPECT_GT(lines, 100u) << original;
  }
}

// A dump shows this run alone: chip files of an earlier run with more chips are gone.
TEST_F(Q9flashFullSet, DumpHoldsNoChipOfAnEarlierRun) {
  ASSERT_EQ(Download("").exitCode, 0);
  ASSERT_TRUE(fs::exists(dir / "dump" / "chip-9.bin"));
  EXPECT_EQ(Download("--sim-board four").exitCode, 0);
  for (unsigned position = 1; position <= 9; ++position)
    EXPECT_EQ(fs::exists(dir / "dump" / ("chip-" + std::to_string(position) + ".bin")), position <= 4)
        << position;
}

// A run killed while it dumped left temporaries beside its files: the next dump clears them
// and leaves the rest of the folder alone.
TEST_F(Q9flashFullSet, DumpClearsTemporariesOfARunThatWasKilled) {
  fs::create_directories(dir / "dump");
  for (const char* name : {"mcu-flash.bin.q9tmp-0123456789abcdef", "chip-3.bin.q9tmp-fedcba9876543210"})
    std::ofstream(dir / "dump" / name) << "half written";
  std::ofstream(dir / "dump" / "notes.txt") << "the technician's";
  ASSERT_EQ(Download("").exitCode, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "dump")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"chip-1.bin", "chip-2.bin", "chip-3.bin", "chip-4.bin", "chip-5.bin",
                                             "chip-6.bin", "chip-7.bin", "chip-8.bin", "chip-9.bin", "mcu-flash.bin",
                                             "notes.txt"}));
}

TEST_F(Q9flashFullSet, JsonGivesLinesMessagesVerdictAndTime) {
  const Outcome run = Download("--json --sim-chips 1");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(run.output.find("line 1:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"verdict\": \"ERROR!\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"Write Q9 flash,Verify...,#1 ERROR! #2 not found\""),
            std::string::npos);
  EXPECT_NE(run.output.find("\"messages\": []"), std::string::npos);
  EXPECT_NE(run.output.find("\"simulated-seconds\": "), std::string::npos);

  // Every status change carries the simulated seconds since the Download began: from 0
  // (the lines emptied at its start), never going back, to the verdict at its end.
  const auto json = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(json.is_object()) << run.output;
  const auto& status = json["status"];
  ASSERT_GE(status.size(), 4u);
  EXPECT_EQ(status.front()["seconds"], 0.0);
  double last = 0;
  for (const auto& change : status) {
    ASSERT_TRUE(change["seconds"].is_number()) << change;
    EXPECT_GE(change["seconds"].get<double>(), last) << change;
    last = change["seconds"].get<double>();
  }
  EXPECT_EQ(status.back()["text"], "ERROR!");
  EXPECT_GT(last, 1.0);
  EXPECT_NEAR(last, json["simulated-seconds"].get<double>(), 0.002);
}

TEST_F(Q9flashFullSet, UnknownBoardOptionsAreUsageErrors) {
  for (const std::string& options :
       {std::string("--sim-chips 10"), std::string("--sim-chips 5 --sim-board four"),
        std::string("--sim-chip-fault 2:melted"), std::string("--sim-chip-fault two")}) {
    const Outcome run = Download(options);
    EXPECT_EQ(run.exitCode, 2) << options << "\n" << run.output;
    EXPECT_EQ(run.output.find("line 1:"), std::string::npos) << options;
  }
}

TEST(Q9flashPorts, ListsOneItemPerLine) {
  const Outcome run = RunQ9flash("ports");
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.back(), '\n');
}

}  // namespace
