#pragma once
// The files a command will write, looked at before any port is opened. Each must be a
// regular file or a name that is free: a FIFO would hold the command until something reads
// it, and a device or a folder is no file. None may be one of the files to load (it would be
// emptied before it is read), another output (one would eat the other's lines), or standard
// output, which carries the command's own lines.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace q9::cli {

// What a path names, links followed. The system's side: output_paths_posix.cpp and
// output_paths_win32.cpp.
struct PathLook {
  enum class Kind : uint8_t { Missing, Regular, Folder, Fifo, Device, Other, Unknown };
  Kind kind = Kind::Missing;
  // Which file it is (device and inode, or volume and file index), for anything that exists.
  uint64_t device = 0;
  uint64_t file = 0;
  std::string why;  // Unknown: the system's reason
  bool SameFileAs(const PathLook& other) const {
    return kind != Kind::Missing && kind != Kind::Unknown && other.kind == kind &&
           other.device == device && other.file == file;
  }
};
PathLook LookAtPath(const std::string& path);
// What standard output is; nothing when it is closed.
std::optional<PathLook> LookAtStandardOutput();

// Opens `path` for writing from its start (created when missing), only where it is a regular
// file: never waits for a FIFO's reader, never opens a device. Null with the reason in `why`.
std::FILE* OpenRegularFileForWriting(const std::string& path, std::string& why);

// The name that stands for standard output.
inline constexpr const char* kStandardOutputName = "-";

struct PlannedOutput {
  std::string what;     // "the trace": the message says "Can't write the trace"
  std::string path;
  bool folder = false;  // a folder the command fills (or creates), not a file
};

struct OutputProblem {
  std::string title;   // "Can't write the trace"; empty: every output may be written
  std::string detail;  // "out.txt: a FIFO, not a regular file"
  bool Ok() const { return title.empty(); }
};

// The first output that may not be written, and why. `standardOutput` names what standard
// output carries ("the status lines", "the JSON").
OutputProblem CheckOutputs(const std::vector<std::string>& inputs,
                           const std::vector<PlannedOutput>& outputs,
                           const std::string& standardOutput);

}  // namespace q9::cli
