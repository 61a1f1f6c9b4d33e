#pragma once
// A job file (.q9job): the firmware set of a production line and the settings of its
// Download in one JSON file, with a checksum over both that the operator is shown, so that
// a line runs what was prepared for it and nothing else. Reading a job checks all of it and
// refuses, with its reason, a job that was changed or damaged; nothing is loaded from one.
//
//   {
//     "format": "q9job", "version": 1, "name": "Q9 line 2",
//     "checksum": "<SHA-256 of the canonical form, 64 lower-case hex digits>",
//     "settings": {"protocol": "fast", "max-baud": null, "expected-chips": [1, 2, 3, 4],
//                  "verify": true, "backup": null, "protection": "unchanged"},
//     "images": [{"name": "fw.hex", "size": 181234, "sha256": "...", "data": "<base64>"},
//                {"path": "images/q9.rom", "size": 1048576, "sha256": "..."}]
//   }
//
// An image is embedded ("name" and "data", its file's bytes in base64) or named by "path"
// (relative to the job file's folder unless absolute); either way the name's extension says
// what it is, as Load File's does, and "size" and "sha256" are its file's. The images load in
// order as the files of one set. Every field must be there (null where a setting is unset)
// and no other.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q9 {

inline constexpr const char* kJobFormat = "q9job";
inline constexpr int kJobVersion = 1;
inline constexpr const char* kProtectionUnchanged = "unchanged";

struct JobImage {
  bool embedded = false;
  std::string name;   // embedded: the file's name without folders
  std::string path;   // by path: as the job gives it
  std::string bytes;  // embedded: the file's bytes
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// What a Download of the job is asked to do, as q9flash download's options say it.
struct JobSettings {
  std::string protocol = "fast";   // fast | original
  uint32_t maxBaud = 0;            // the fast link's fastest rate; 0: no cap
  uint16_t expectedChips = 0;      // bit n-1 for position n; 0: not checked
  bool verify = false;             // read the MCU image back
  std::string backupDir;           // empty: no backup; relative to the job file's folder
  std::string protection = kProtectionUnchanged;  // the MCU's read protection after writing
};

struct Job {
  std::string name;
  std::vector<JobImage> images;
  JobSettings settings;
  std::string checksum;  // as the file gives it, or as JobChecksum made it
};

// The SHA-256 of the job's canonical form: every field but the checksum, with the embedded
// images by their size and SHA-256 rather than their text, as compact JSON with the keys of
// each object in byte order. White space and the order of keys in the file change nothing.
// Throws nlohmann::json::type_error for names that are not UTF-8, as JobFileText does.
std::string JobChecksum(const Job& job);

// The checksum as the operator reads it at a glance: its first eight hex digits.
std::string ShortChecksum(std::string_view checksum);

// The file's text for the job (its checksum as job.checksum holds it). Throws
// nlohmann::json::type_error for names that are not UTF-8, which JSON cannot carry.
std::string JobFileText(const Job& job);

struct JobReading {
  std::optional<Job> job;
  std::string problem;  // why there is no job: the first thing found wrong
};

// The job in `text`, checked whole but for the files its images name by path: JSON, every
// field and its value, the checksum, and each embedded image's base64, size and SHA-256.
JobReading ParseJob(std::string_view text);

// The same for the job file at `path` (a regular file, read whole).
JobReading ReadJobFile(const std::string& path);

// The file an image names, as the system opens it: relative paths from the job's folder.
std::string ResolvedImagePath(const std::string& jobPath, const std::string& imagePath);
// The backup folder likewise; empty when the job has none.
std::string ResolvedBackupDir(const std::string& jobPath, const JobSettings& settings);

// One image as a Download loads it: its name as the record names it (an embedded image's
// name, or the resolved path) and its file's bytes, which match the job's size and SHA-256.
struct JobImageBytes {
  std::string source;
  std::string bytes;
};

// Every image's bytes, in order: the embedded ones as decoded, those by path read from
// their files now. Empty when all are intact; otherwise why not (a file missing or unreadable,
// or whose size or SHA-256 is no longer the job's), and `images` is left as it was.
std::string ReadJobImages(const Job& job, const std::string& jobPath,
                          std::vector<JobImageBytes>& images);

}  // namespace q9
