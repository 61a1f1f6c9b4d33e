#include "cli/job_set.h"

#include <filesystem>

#include "app/image_bytes_loader.h"
#include "cli/set_rules.h"

namespace q9::cli {
namespace {

std::string PositionList(uint16_t mask) {
  std::string list;
  for (unsigned p = 1; p <= 9; ++p)
    if (mask & (1u << (p - 1))) {
      // Appended piece by piece: GCC 12 at -O3 takes the one-line sum for an overlapping copy.
      if (!list.empty()) list += ',';
      list += std::to_string(p);
    }
  return list;
}

bool Refuse(Ui& ui, const std::string& path, const std::string& problem) {
  ui.ShowDetailedMessage(kJobRefused, path + ": " + problem);
  return false;
}

}  // namespace

bool OpenJob(const std::string& path, Ui& ui, OpenedJob& opened) {
  JobReading reading = ReadJobFile(path);
  if (!reading.job) return Refuse(ui, path, reading.problem);
  std::vector<JobImageBytes> images;
  if (const std::string problem = ReadJobImages(*reading.job, path, images); !problem.empty())
    return Refuse(ui, path, problem);
  const std::string backup = ResolvedBackupDir(path, reading.job->settings);
  std::error_code error;
  if (!backup.empty() && !std::filesystem::is_directory(backup, error))
    return Refuse(ui, path, "its backup folder " + backup + " is not a folder");

  // Loaded into a set of its own: a job that does not load leaves nothing behind.
  LoadedSet set;
  SetRules rules;
  for (size_t i = 0; i < images.size(); ++i) {
    const JobImageBytes& image = images[i];
    if (const std::string refusal = rules.BeforeLoading(image.source); !refusal.empty()) {
      ui.ShowMessage(refusal);
      return false;
    }
    if (!LoadImageBytes(*set.store, ui, image.source, image.bytes)) return false;
    if (const std::string refusal = rules.AfterLoading(image.source, *set.store); !refusal.empty()) {
      ui.ShowMessage(refusal);
      return false;
    }
    const JobImage& recorded = reading.job->images[i];
    set.files.push_back({image.source, recorded.size, recorded.sha256});
  }
  opened.filesByPath.clear();
  for (size_t i = 0; i < images.size(); ++i)
    if (!reading.job->images[i].embedded) opened.filesByPath.push_back(images[i].source);
  opened.job = std::move(*reading.job);
  opened.path = path;
  set.job = RecordedJob{opened.job.name, opened.job.checksum};
  opened.set = std::move(set);
  return true;
}

void ApplyJobSettings(const OpenedJob& opened, DownloadOptions& options) {
  const JobSettings& s = opened.job.settings;
  // The files the Download reads, which no output of it may be.
  options.files = {opened.path};
  options.files.insert(options.files.end(), opened.filesByPath.begin(), opened.filesByPath.end());
  options.protocol = s.protocol;
  options.maxBaud = s.maxBaud;
  options.expectChips = PositionList(s.expectedChips);
  options.verify = s.verify;
  options.backupDir = ResolvedBackupDir(opened.path, s);
  options.forceImage = false;
}

}  // namespace q9::cli
