#pragma once
// A station's counters: how many machines ended OK!, ERROR! or stopped, and the yield, kept
// in a file so that they survive a restart. One file may hold several stations' counters,
// each under its name (the adapter's serial number or port).
#include <map>
#include <mutex>
#include <string>

#include "app/download_command.h"

namespace q9 {

struct StationCounters {
  unsigned pass = 0;
  unsigned fail = 0;
  unsigned stopped = 0;
  bool operator==(const StationCounters&) const = default;
};

// "pass 12  fail 1  stopped 0  yield 92.3 %": the yield is the share of OK! among the
// machines that ended OK! or ERROR! ("yield -" before any).
std::string CountersLine(const StationCounters& counters);

class CounterFile {
 public:
  explicit CounterFile(std::string path) : path_(std::move(path)) {}

  // Reads the file; one that does not exist yet holds no counters. False, with the reason,
  // for a file that cannot be read or is not a counter file: nothing is then taken from it,
  // and nothing is written over it.
  bool Load(std::string* error);
  StationCounters Of(const std::string& station) const;
  // Counts a verdict for `station` and writes the file whole. False, with the reason, when
  // the file could not be written (the count is kept in memory all the same).
  bool Count(const std::string& station, Verdict verdict, std::string* error);
  // Sets a station's counters to zero and writes the file.
  bool Reset(const std::string& station, std::string* error);

 private:
  bool Save(std::string* error);

  std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, StationCounters> counters_;
};

}  // namespace q9
