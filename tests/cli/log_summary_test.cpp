// log-summary: the counts per day and file set, from lines as --log writes them.
#include "cli/log_summary.h"

#include <gtest/gtest.h>

#include <sstream>

namespace q9::cli {
namespace {

std::string Record(const std::string& time, const std::string& verdict, const std::string& files) {
  return "{\"time\":\"" + time + "\",\"port\":\"COM3\",\"files\":[" + files + "],\"verdict\":\"" +
         verdict + "\"}\n";
}

const std::string kSetA =
    "{\"name\":\"/line/fw.hex\",\"size\":10,\"sha256\":\"3a7bd3e2360a3d29eea436fcfb7e44c735d117c4\"},"
    "{\"name\":\"q9.rom\",\"size\":20,\"sha256\":\"0a1b2c3d4e5f60718293a4b5c6d7e8f901234567\"}";
// The same files from another folder count as the same set.
const std::string kSetAElsewhere =
    "{\"name\":\"C:\\\\line\\\\fw.hex\",\"size\":10,\"sha256\":\"3a7bd3e2360a3d29eea436fcfb7e44c735d117c4\"},"
    "{\"name\":\"/tmp/q9.rom\",\"size\":20,\"sha256\":\"0a1b2c3d4e5f60718293a4b5c6d7e8f901234567\"}";
// A rebuilt fw.hex is another set.
const std::string kSetB =
    "{\"name\":\"fw.hex\",\"size\":11,\"sha256\":\"ffee00112233445566778899aabbccddeeff0011\"}";

TEST(LogSummary, CountsPerDayAndFileSet) {
  std::istringstream log(Record("2024-05-01T08:00:00Z", "OK!", kSetA) +
                         Record("2024-05-01T08:01:00Z", "ERROR!", kSetAElsewhere) +
                         Record("2024-05-01T23:59:59Z", "OK!", kSetA) +
                         Record("2024-05-01T09:00:00Z", "OK!", kSetB) +
                         Record("2024-05-02T00:00:00Z", "ERROR!", kSetA) + "\n" +
                         "{\"time\":\"2024-05-02T01:00:00Z\",\"verd\n" +  // cut short
                         "not json at all\r\n" +
                         Record("2024-05-02T10:00:00Z", "OK!", kSetB));
  EXPECT_EQ(SummarizeLog(log),
            "day            OK!  ERROR!  Stopped  files\n"
            "2024-05-01       2       1        0  fw.hex 3a7bd3e2, q9.rom 0a1b2c3d\n"
            "2024-05-01       1       0        0  fw.hex ffee0011\n"
            "2024-05-02       0       1        0  fw.hex 3a7bd3e2, q9.rom 0a1b2c3d\n"
            "2024-05-02       1       0        0  fw.hex ffee0011\n"
            "total            4       2        0\n"
            "2 lines not understood\n");
}

// A line over the bound is no record, however it ends; the lines around it still count.
// Past the table's bound, further days and sets are counted together in one row.
TEST(LogSummary, LinesAndTheTableAreBounded) {
  const std::string record = Record("2024-05-01T08:00:00Z", "OK!", kSetB);
  const std::string longRecord =
      Record("2024-05-01T08:00:00Z", "OK!", kSetB + ",{\"name\":\"" + std::string(300, 'n') + "\",\"sha256\":\"00\"}");
  std::istringstream log(record + longRecord + std::string(5000, 'z') + "\n" + record +
                         Record("2024-05-02T08:00:00Z", "ERROR!", kSetB) + Record("2024-05-03T08:00:00Z", "OK!", kSetB));
  const LogSummaryLimits limits{.longestLine = 200, .tableBytes = 60};
  EXPECT_EQ(SummarizeLog(log, limits),
            "day            OK!  ERROR!  Stopped  files\n"
            "2024-05-01       2       0        0  fw.hex ffee0011\n"
            "2024-05-02       0       1        0  fw.hex ffee0011\n"
            "other            1       0        0  (more days and file sets than one summary shows)\n"
            "total            3       1        0\n"
            "2 lines not understood\n");
}

// The record's base name is taken where the name was given: a backslash in a Linux name,
// or a byte shown as \xNN, is part of the name, not a folder.
TEST(LogSummary, BaseNamesAsRecorded) {
  const std::string files =
      "{\"name\":\"/line/fw\\\\new.hex\",\"base-name\":\"fw\\\\new.hex\",\"sha256\":\"3a7bd3e2aa\"},"
      "{\"name\":\"/line/q\\\\xFF9.rom\",\"base-name\":\"q\\\\xFF9.rom\",\"sha256\":\"0a1b2c3d00\"}";
  std::istringstream log(Record("2024-05-01T08:00:00Z", "OK!", files));
  EXPECT_EQ(SummarizeLog(log),
            "day            OK!  ERROR!  Stopped  files\n"
            "2024-05-01       1       0        0  fw\\new.hex 3a7bd3e2, q\\xFF9.rom 0a1b2c3d\n"
            "total            1       0        0\n");
}

TEST(LogSummary, EmptyLogGivesTheHeadAndZeroTotals) {
  std::istringstream log("");
  EXPECT_EQ(SummarizeLog(log), "day            OK!  ERROR!  Stopped  files\ntotal            0       0        0\n");
}

// A Download the user or a signal stopped is counted as Stopped, in its row and the total,
// never as ERROR!.
TEST(LogSummary, AStoppedDownloadIsCountedAsStopped) {
  std::istringstream log(Record("2024-05-01T08:00:00Z", "stopped", kSetB) +
                         Record("2024-05-01T08:05:00Z", "ERROR!", kSetB) +
                         Record("2024-05-01T08:10:00Z", "OK!", kSetB) +
                         Record("2024-05-01T08:15:00Z", "stopped", kSetB));
  EXPECT_EQ(SummarizeLog(log),
            "day            OK!  ERROR!  Stopped  files\n"
            "2024-05-01       1       1        2  fw.hex ffee0011\n"
            "total            1       1        2\n");
}

}  // namespace
}  // namespace q9::cli
