// q9flash station against the built-in simulated machine, whose units come and go on the
// adapter (--sim-visits): each unit is written once with its own unit ID in its record, a
// unit taken away mid-Download ends ERROR! and the next is written, the counters go on
// through a restart, and a station whose adapter is absent waits and writes nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Q9flashStation : public ::testing::Test {
 protected:
  Q9flashStation() {
    std::ofstream(dir / "fw.bin", std::ios::binary) << q9::test::AsProgram(std::string(3000, '\x22'));
    const auto q9 = q9::test::PseudoRandomBytes(5000, 7);
    std::ofstream(dir / "q9.rom", std::ios::binary).write(reinterpret_cast<const char*>(q9.data()),
                                                          static_cast<std::streamsize>(q9.size()));
  }
  // A station on the simulated machine; `timeout` keeps a station that never ends from
  // holding the suite.
  q9::test::CommandOutcome Station(const std::string& args) const {
    const std::string d = dir.string();
    return q9::test::RunShell("timeout 300 " + std::string(Q9FLASH_PATH) + " station --port sim --counters " + d +
                              "/counters.json --log " + d + "/line.jsonl " + args + " " + d + "/fw.bin " + d +
                              "/q9.rom");
  }
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(dir / "line.jsonl");
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  q9::test::ScratchDir scratch{"q9flash-station"};
  const fs::path dir = scratch.Path();
};

TEST_F(Q9flashStation, WritesEachMachineOnceWithItsOwnIdAndCountsThroughARestart) {
  const auto run = Station("--units 3 --sim-visits 0-30,35-65,70-100");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Count(run.output, "summary: sim OK!"), 3u) << run.output;
  // After the last of its units the station ends: it waits for no one to go.
  EXPECT_EQ(Count(run.output, "station: take machine "), 2u) << run.output;
  EXPECT_NE(run.output.find("station: pass 3  fail 0  stopped 0  yield 100.0 %\n"), std::string::npos)
      << run.output;
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  std::set<std::string> units;
  for (const auto& record : records) {
    EXPECT_EQ(record["verdict"], "OK!");
    units.insert(record["mcu-unique-id"].get<std::string>());
  }
  EXPECT_EQ(units.size(), 3u) << "each machine with its own unit ID";

  // A new start goes on counting where the last one ended.
  const auto again = Station("--units 1 --sim-visits 0");
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.output.rfind("station: pass 3  fail 0  stopped 0  yield 100.0 %\n", 0), 0u) << again.output;
  EXPECT_NE(again.output.find("station: pass 4  fail 0"), std::string::npos) << again.output;
}

// The first machine goes at simulated second 0.7, while its flash tool is being loaded.
TEST_F(Q9flashStation, AMachineTakenAwayMidDownloadEndsErrorAndTheNextIsWritten) {
  const auto run = Station("--units 2 --sim-visits 0-0.7,5-60");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u) << run.output;
  EXPECT_EQ(records[0]["verdict"], "ERROR!") << records[0].dump();
  EXPECT_EQ(records[1]["verdict"], "OK!") << records[1].dump();
  EXPECT_NE(records[0]["mcu-unique-id"], records[1]["mcu-unique-id"]);
  EXPECT_NE(run.output.find("station: pass 1  fail 1  stopped 0  yield 50.0 %\n"), std::string::npos)
      << run.output;
}

TEST_F(Q9flashStation, AnAbsentAdapterIsWaitedForAndNoOtherPortIsTaken) {
  const std::string d = dir.string();
  q9::test::StartedProgram station({Q9FLASH_PATH, "station", "--port-serial", "Q9-NO-SUCH-ADAPTER", "--counters",
                                    d + "/counters.json", "--poll-ms", "200", d + "/fw.bin"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 130) << station.out << station.err;
  EXPECT_EQ(Count(station.out, "station: adapter with serial Q9-NO-SUCH-ADAPTER is not connected: plug it in"), 1u)
      << station.out;
  EXPECT_EQ(station.out.find("found: writing"), std::string::npos) << station.out;
  EXPECT_FALSE(fs::exists(dir / "counters.json")) << "nothing was counted";
}

}  // namespace
