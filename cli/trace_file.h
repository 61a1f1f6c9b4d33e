#pragma once
// The file --trace writes: one line at a time, whole, from every port's thread.
#include <cstdio>
#include <mutex>
#include <string>

#include "serial/port_trace.h"

namespace q9::cli {

class TraceFile : public TraceSink {
 public:
  ~TraceFile() override;
  // Creates or empties the file, a regular one only (a FIFO is never waited for); the
  // system's reason when that fails, empty otherwise.
  std::string Open(const std::string& path);
  void Write(const std::string& line) override;
  // What could not be written, if anything (a full disk): empty when all went out.
  std::string Close();

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace q9::cli
