#pragma once
// The file that --log appends to, which several updaters (and the threads of one) may share.
// It must be a regular file, or one that does not exist yet: a FIFO, a directory or a device
// is refused. Each line goes out whole, in one write, under an exclusive lock on the file
// (flock on Linux, LockFileEx on Windows), so lines never mix; a write that fails part-way
// (a full disk) is cut back to where it began. A line left without its line break by a
// writer that was killed part-way is ended first, so the next line starts on a line of its
// own.
#include <chrono>
#include <string>

namespace q9::cli {

// How long a writer waits for another one's lock before it gives the line up.
inline constexpr std::chrono::milliseconds kLogLockWait{10'000};
inline constexpr const char* kLogLockedTooLong = "another writer kept the file locked";

// Opens the file for appending (created when missing) and closes it again: empty when that
// works, the system's reason ("not a regular file" for anything but one) when it does not.
std::string CheckLogWritable(const std::string& path);

// Appends `line` and a line break, waiting at most `lockWait` for the lock. Empty on
// success, the system's reason otherwise.
std::string AppendLogLine(const std::string& path, const std::string& line,
                          std::chrono::milliseconds lockWait = kLogLockWait);

}  // namespace q9::cli
