// A line of the --log file, and the chip lists of --expect-chips.
#include "app/download_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/expected_chips.h"

namespace q9::cli {
namespace {

TEST(DownloadRecord, OneLineOfJsonWithEverythingOnRecord) {
  DownloadRecord r;
  r.utcTime = "2024-05-01T10:11:12Z";
  r.port = "/dev/ttyUSB0";
  r.adapterSerial = "A50285BI";
  r.files = {{"fw.hex", 12, "ab"}, {"q9.rom", 3000, "cd"}};
  r.chipKind = 2;
  r.checks = {.verifyMcuImage = true, .expectedChips = 0x00F};
  r.findings.chipSumsReported = true;
  r.findings.chipSums = {7, 7, 0, 0, 0, 0, 0, 0, 0};
  r.findings.imageSum = 7;
  r.findings.matchedChips = 0x003;
  r.findings.mcuReadBack = McuReadBack::NotRead;
  r.verdict = "ERROR!";
  r.lines = {"Write Q9 flash,Verify...,#1,#2 ERROR! #3,#4 not found", "Write GD32...done!", "ERROR!"};
  r.messages = {"bad\xFFname"};  // not UTF-8: kept recognisable, the line stays JSON
  r.phaseSeconds = {{"flash-tool", 1.5}, {"q9-flash", 20.25}, {"mcu", 6.5}};
  r.seconds = 28.55;
  const std::string line = RecordLine(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["time"], "2024-05-01T10:11:12Z");
  EXPECT_EQ(j["adapter-serial"], "A50285BI");
  EXPECT_EQ(j["files"][1]["sha256"], "cd");
  EXPECT_EQ(j["files"][1]["size"], 3000);
  EXPECT_EQ(j["mcu"], "GD32");
  EXPECT_EQ(j["chip-sums"].size(), 9u);
  EXPECT_EQ(j["matched-chips"], (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(j["expected-chips"], (std::vector<unsigned>{1, 2, 3, 4}));
  EXPECT_EQ(j["mcu-verify"], "not read");
  EXPECT_EQ(j["messages"][0], "bad\\xFFname");
  EXPECT_EQ(j["phase-seconds"]["q9-flash"], 20.25);
  EXPECT_EQ(j["clock"], "wall");
}

TEST(DownloadRecord, WhatIsNotKnownIsNull) {
  DownloadRecord r;
  r.verdict = "ERROR!";
  const auto j = nlohmann::json::parse(RecordLine(r));
  EXPECT_TRUE(j["adapter-serial"].is_null());
  EXPECT_TRUE(j["mcu"].is_null());
  EXPECT_TRUE(j["chip-sums"].is_null());
  EXPECT_FALSE(j.contains("mcu-verify"));
  EXPECT_FALSE(j.contains("expected-chips"));
}

TEST(DownloadRecord, UtcTimeIsIsoWithZ) {
  const std::string now = UtcTimeNow();
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.back(), 'Z');
}

TEST(ExpectedChips, PositionListsAsMasks) {
  struct Case {
    const char* text;
    std::optional<uint16_t> mask;
  };
  for (const Case& c : {Case{"1,2,3,4", 0x00F}, Case{"1,2,3,4,6,7,8,9", 0x1EF}, Case{"5", 0x010},
                        Case{"2,1,2", 0x003}, Case{"", std::nullopt}, Case{"0", std::nullopt},
                        Case{"10", std::nullopt}, Case{"1,", std::nullopt}, Case{",1", std::nullopt},
                        Case{"1 2", std::nullopt}, Case{"a", std::nullopt}}) {
    EXPECT_EQ(ParseExpectedChips(c.text), c.mask) << c.text;
    EXPECT_EQ(ExpectedChipsProblem(c.text).empty(), c.mask.has_value()) << c.text;
  }
}

}  // namespace
}  // namespace q9::cli
