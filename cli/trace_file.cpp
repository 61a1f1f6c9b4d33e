#include "cli/trace_file.h"

#include "cli/output_paths.h"

namespace q9::cli {

TraceFile::~TraceFile() { Close(); }

std::string TraceFile::Open(const std::string& path) {
  std::string why;
  file_ = OpenRegularFileForWriting(path, why);
  return why;
}

void TraceFile::Write(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fputc('\n', file_) == EOF)
    failed_ = true;
}

std::string TraceFile::Close() {
  std::lock_guard lock(mutex_);
  if (!file_) return {};
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return failed_ || !closed ? "the trace is not whole" : "";
}

}  // namespace q9::cli
