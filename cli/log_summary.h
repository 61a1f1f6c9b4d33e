#pragma once
// log-summary: the lines of a --log file counted by day (UTC) and file set, OK! against
// ERROR! and Stopped (a Download the user or a signal stopped is no failure of the machine). A file set is its files' names without directory and the start of each SHA-256,
// so the same set from another folder counts as the same set, and a rebuilt file with the
// same name as another. A file's name without directory is the record's "base-name", taken
// on the writing system from the name as given; older records have it split off the name.
#include <cstddef>
#include <istream>
#include <string>

namespace q9::cli {

// What one summary holds at most, so that no file makes it hold more.
struct LogSummaryLimits {
  size_t longestLine = size_t{1} << 20;   // longer lines are not records; never held whole
  size_t tableBytes = size_t{16} << 20;   // of days and file sets kept as rows
};

// The table, one row per day and file set in that order, then the lines for which the table
// had no more room, the totals, and how many lines were not records (a line cut short, one
// over the longest, or not JSON).
std::string SummarizeLog(std::istream& in, const LogSummaryLimits& limits = {});

}  // namespace q9::cli
