// The station's rule, against scripted looks at the adapter: each unit is written once, the
// same unit is not written again until it has been seen to go, a unit whose ID is kept back
// counts as the one written last, and an absent adapter writes nothing. The counters keep
// what they counted through a restart and refuse a file that is not theirs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/station.h"
#include "app/station_counters.h"
#include "tests/support/scratch_dir.h"

namespace q9 {
namespace {

class StepClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override { now_ += ms; }
  uint32_t TickMs() override { return now_; }

 private:
  uint32_t now_ = 0;
};

// One look: '-' the adapter is absent, '.' nothing answers, 'x' a unit that keeps its ID
// back, a letter a unit of that ID.
UnitSighting Sighting(char look) {
  UnitSighting s;
  s.opened = look != '-';
  s.answered = s.opened && look != '.';
  if (s.answered && look != 'x') s.id = McuUniqueId{static_cast<uint8_t>(look)};
  return s;
}

// What the station told while waiting, a letter each, until the script ended.
class CountingWatch : public StationWatch {
 public:
  explicit CountingWatch(const StopRequest& scriptOver) : over_(scriptOver) {}
  void AdapterMissing() override { Say('M'); }
  void WaitingForUnit() override { Say('W'); }
  void WaitingForRemoval(const std::optional<McuUniqueId>&) override { Say('R'); }
  std::string said;

 private:
  void Say(char c) {
    if (!over_.Requested()) said += c;
  }
  const StopRequest& over_;
};

TEST(Station, EachUnitOnceAndTheSameOneNotAgainUntilItWent) {
  struct Case {
    const char* looks;    // one per look, in order; the station ends when they run out
    const char* written;  // the units written, in order ('x' for one without an ID)
    const char* said;     // what the station told while waiting (see CountingWatch)
  };
  const Case cases[] = {
      {"..A", "A", "W"},
      {"AAA.A", "AA", "RW"},         // the same unit again only after it went
      {"AAB", "AB", "R"},            // another unit in its place without a gap: written
      {"xxx.x", "xx", "RW"},         // an ID kept back: the same unit until it goes
      {"--A-A", "A", "MMR"},         // adapter out and in: the unit did not go
      {"A-.A", "AA", "MW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.looks);
    const std::string looks = c.looks;
    size_t next = 0;
    std::string written;
    StopRequest stop;
    StationPlan plan;
    plan.pollMs = 500;
    plan.port = [&]() -> std::optional<std::string> {
      if (next >= looks.size()) {  // the script is over
        stop.Request();
        return std::nullopt;
      }
      if (looks[next] != '-') return "P";
      ++next;
      return std::nullopt;
    };
    plan.look = [&](const std::string& port) {
      EXPECT_EQ(port, "P");
      return Sighting(looks[next++]);
    };
    plan.download = [&](const std::string&) {
      written += looks[next - 1];
      return Verdict::Ok;
    };
    StepClock clock;
    CountingWatch watch(stop);
    RunStation(plan, clock, &stop, watch);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(watch.said, c.said);
  }
}

TEST(Station, EndsAfterItsUnits) {
  StepClock clock;
  StopRequest never;
  CountingWatch watch(never);
  unsigned looks = 0, downloads = 0;
  StationPlan plan;
  plan.units = 2;
  plan.port = [] { return std::optional<std::string>("P"); };
  plan.look = [&](const std::string&) {
    ++looks;
    return Sighting(static_cast<char>('A' + looks / 2));  // a new unit every other look
  };
  plan.download = [&](const std::string&) {
    ++downloads;
    return Verdict::Error;
  };
  EXPECT_EQ(RunStation(plan, clock, nullptr, watch), 2u);
  EXPECT_EQ(downloads, 2u);
}

TEST(StationCounters, CountedThroughARestartAndAForeignFileIsLeftAlone) {
  const test::ScratchDir dir("station-counters");
  const std::string path = (dir.Path() / "counters.json").string();
  {
    CounterFile file(path);
    ASSERT_TRUE(file.Load(nullptr)) << "a file not there yet holds no counters";
    for (Verdict v : {Verdict::Ok, Verdict::Ok, Verdict::Error, Verdict::Stopped, Verdict::None})
      ASSERT_TRUE(file.Count("A50285BI", v, nullptr));
    ASSERT_TRUE(file.Count("sim", Verdict::Ok, nullptr));
  }
  CounterFile again(path);
  ASSERT_TRUE(again.Load(nullptr));
  EXPECT_EQ(again.Of("A50285BI"), (StationCounters{2, 2, 1}));
  EXPECT_EQ(CountersLine(again.Of("A50285BI")), "pass 2  fail 2  stopped 1  yield 50.0 %");
  EXPECT_EQ(CountersLine(again.Of("other")), "pass 0  fail 0  stopped 0  yield -");
  ASSERT_TRUE(again.Reset("A50285BI", nullptr));
  CounterFile third(path);
  ASSERT_TRUE(third.Load(nullptr));
  EXPECT_EQ(third.Of("A50285BI"), StationCounters{});
  EXPECT_EQ(third.Of("sim"), (StationCounters{1, 0, 0}));

  for (const char* foreign : {"not json", "[1,2]", "{\"a\":{\"pass\":-1,\"fail\":0,\"stopped\":0}}",
                              "{\"a\":{\"pass\":1}}"}) {
    const std::string name = (dir.Path() / "foreign.json").string();
    std::ofstream(name) << foreign;
    CounterFile file(name);
    std::string why;
    EXPECT_FALSE(file.Load(&why)) << foreign;
    EXPECT_NE(why.find("is not a station counter file"), std::string::npos) << why;
    std::ifstream in(name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), foreign) << "left as it was";
  }
}

}  // namespace
}  // namespace q9
