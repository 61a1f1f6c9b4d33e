#pragma once
// A job as q9flash uses it: read and checked whole, then its images loaded as the files of
// one set, all before any port is opened. A job that is refused loads nothing.
#include <string>
#include <vector>

#include "app/download_record.h"
#include "app/job_file.h"
#include "cli/download_options.h"
#include "cli/file_set.h"
#include "ui/ui.h"

namespace q9::cli {

// The message a refused job is shown with; its detail is the job's path and the reason.
inline constexpr const char* kJobRefused = "Job refused";

struct OpenedJob {
  Job job;
  std::string path;
  LoadedSet set;
  std::vector<std::string> filesByPath;  // the files its images name, as opened
};

// Reads the job at `path`, checks it and its images, and loads them into job.set with the
// rules of a set (cli/set_rules.h), each image's size and SHA-256 recorded, and the job's
// name and checksum for the record. False after the message that says why not: the job's
// own reason ("Job refused"), or a loader's message box for an image that does not load.
bool OpenJob(const std::string& path, Ui& ui, OpenedJob& job);

// The job's settings as download's options say them, its backup folder resolved, and as
// the files, those the Download reads: the job and the images it names by path.
void ApplyJobSettings(const OpenedJob& job, DownloadOptions& options);

}  // namespace q9::cli
