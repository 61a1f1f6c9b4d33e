#pragma once
// log-summary: the lines of a --log file counted by day (UTC) and file set, OK! against
// ERROR!. A file set is its files' names without directory and the start of each SHA-256,
// so the same set from another folder counts as the same set, and a rebuilt file with the
// same name as another.
#include <istream>
#include <string>

namespace q9::cli {

// The table, one row per day and file set in that order, then the totals, and how many
// lines were not records (a line cut short, or not JSON).
std::string SummarizeLog(std::istream& in);

}  // namespace q9::cli
