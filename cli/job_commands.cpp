// job create, job show, job check: a production line's job file (app/job_file.h) made from a
// set and the settings of its Download, shown with its checksum, and checked whole with its
// images. `download --job` runs one (cli/multi_download.cpp).
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "app/carried_flash_tool.h"
#include "app/download_command.h"
#include "app/json_output.h"
#include "app/sha256.h"
#include "cli/commands.h"
#include "cli/expected_chips.h"
#include "cli/file_set.h"
#include "cli/job_set.h"
#include "cli/terminal_ui.h"
#include "images/file_bytes.h"
#include "images/load_file.h"
#include "images/whole_file_writer.h"

namespace q9::cli {
namespace {

namespace fs = std::filesystem;

struct JobOptions {
  std::string jobFile;
  std::vector<std::string> files;
  std::string name;
  bool byPath = false;
  std::string protocol = "fast";
  uint32_t maxBaud = 0;
  std::string expectChips;
  bool verify = false;
  std::string backupDir;
  std::string protection = kProtectionUnchanged;
  bool json = false;
};

// Larger than any file a loader takes, as the files of a set are read.
constexpr size_t kLargestImageFile = size_t{64} << 20;

// `path` as the job names it: relative to the job file's folder, so that the two may move
// together; '/' between folders on every system.
std::string RelativeToJob(const std::string& jobFile, const std::string& path) {
  const fs::path folder = fs::absolute(fs::path(jobFile)).parent_path().lexically_normal();
  return fs::absolute(fs::path(path)).lexically_normal().lexically_proximate(folder).generic_string();
}

std::string PositionList(uint16_t mask) {
  std::string list;
  for (unsigned p = 1; p <= 9; ++p)
    if (mask & (1u << (p - 1))) list += (list.empty() ? "" : ",") + std::to_string(p);
  return list;
}

DownloadChecks ChecksOf(const JobSettings& s) {
  DownloadChecks checks;
  checks.verifyMcuImage = s.verify;
  checks.protocol = s.protocol == "original" ? FlashToolProtocol::Original : FlashToolProtocol::Fast;
  checks.maxBaud = s.maxBaud;
  checks.ramFlashTool = CarriedRamFlashTool();
  checks.expectedChips = s.expectedChips;
  return checks;
}

// Why the loaded set cannot be Downloaded with these settings; empty when it can.
std::string SetRefusal(const ImageStore& store, const JobSettings& settings) {
  std::string refusal = DownloadRefusal(store, CarriedFlashTool(), ChecksOf(settings));
  if (refusal.empty() && settings.expectedChips != 0 && store.Q9Length == 0)
    refusal = "expected chips are named, but the firmware set has no Q9 flash image.";
  return refusal;
}

void ShowJob(const Job& job, const std::string& path) {
  const JobSettings& s = job.settings;
  std::cout << "job: " << job.name << "\n"
            << "file: " << path << "\n"
            << "checksum: " << ShortChecksum(job.checksum) << "\n"
            << "full checksum: " << job.checksum << "\n";
  for (size_t i = 0; i < job.images.size(); ++i) {
    const JobImage& image = job.images[i];
    std::cout << "image " << i + 1 << ": " << (image.embedded ? image.name : image.path)
              << (image.embedded ? " (embedded)" : " (by path)") << ", " << image.size
              << " bytes, sha256 " << image.sha256 << "\n";
  }
  std::cout << "protocol: " << s.protocol << "\n"
            << "max-baud: " << (s.maxBaud == 0 ? std::string("no cap") : std::to_string(s.maxBaud)) << "\n"
            << "expected-chips: " << (s.expectedChips == 0 ? std::string("not checked") : PositionList(s.expectedChips)) << "\n"
            << "verify: " << (s.verify ? "yes" : "no") << "\n"
            << "backup: " << (s.backupDir.empty() ? std::string("none") : s.backupDir) << "\n"
            << "protection: " << s.protection << "\n";
}

nlohmann::ordered_json JobJson(const Job& job, const std::string& path) {
  nlohmann::ordered_json out;
  out["job"] = job.name;
  out["file"] = path;
  out["checksum"] = job.checksum;
  out["short-checksum"] = ShortChecksum(job.checksum);
  const JobSettings& s = job.settings;
  out["settings"] = {{"protocol", s.protocol},
                     {"max-baud", s.maxBaud == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(s.maxBaud)},
                     {"expected-chips", s.expectedChips == 0 ? nlohmann::ordered_json()
                                                             : nlohmann::ordered_json(q9::Positions(s.expectedChips))},
                     {"verify", s.verify},
                     {"backup", s.backupDir.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.backupDir)},
                     {"protection", s.protection}};
  auto images = nlohmann::ordered_json::array();
  for (const JobImage& image : job.images) {
    nlohmann::ordered_json one;
    if (image.embedded)
      one["name"] = image.name;
    else
      one["path"] = image.path;
    one["embedded"] = image.embedded;
    one["size"] = image.size;
    one["sha256"] = image.sha256;
    images.push_back(one);
  }
  out["images"] = images;
  return out;
}

// job create: the files load as a Download would load them, or no job is written.
int CreateJob(const JobOptions& options) {
  TerminalUi ui;
  Job job;
  job.name = options.name.empty() ? fs::path(options.jobFile).stem().string() : options.name;
  job.settings.protocol = options.protocol;
  job.settings.maxBaud = options.maxBaud;
  job.settings.verify = options.verify;
  job.settings.protection = options.protection;
  if (!options.expectChips.empty()) job.settings.expectedChips = *ParseExpectedChips(options.expectChips);
  if (!options.backupDir.empty()) job.settings.backupDir = RelativeToJob(options.jobFile, options.backupDir);

  LoadedSet set;
  if (!LoadFileSet(options.files, true, ui, set)) return 1;
  if (const std::string refusal = SetRefusal(*set.store, job.settings); !refusal.empty()) {
    ui.ShowMessage(refusal);
    return 1;
  }
  for (size_t i = 0; i < options.files.size(); ++i) {
    const std::string& path = options.files[i];
    JobImage image;
    image.size = set.files[i].size;
    image.sha256 = set.files[i].sha256;
    image.embedded = !options.byPath;
    if (options.byPath) {
      image.path = RelativeToJob(options.jobFile, path);
    } else {
      image.name = FileNameWithoutDirectory(path);
      FileBytes file = ReadWholeFile(path, kLargestImageFile);
      // The bytes embedded are the bytes that loaded, or the job is not made.
      if (!file.opened || file.truncated || Sha256Hex(file.bytes) != image.sha256) {
        ui.ShowDetailedMessage(kFileChangedMessage, path);
        return 1;
      }
      image.bytes = std::move(file.bytes);
    }
    job.images.push_back(std::move(image));
  }
  std::string text;
  try {
    job.checksum = JobChecksum(job);
    text = JobFileText(job);
  } catch (const nlohmann::json::exception&) {
    ui.ShowDetailedMessage("Can't write the job",
                           EscapeInvalidUtf8(options.jobFile) + ": its name and paths must be UTF-8");
    return 1;
  }
  const WholeFileWrite written = WriteNewWholeFile(
      options.jobFile, {std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())});
  if (!written.ok()) {
    ui.ShowDetailedMessage("Can't write the job", options.jobFile + ": " + written.failure);
    return 1;
  }
  if (options.json)
    std::cout << DumpJson(JobJson(job, options.jobFile)) << "\n";
  else
    ShowJob(job, options.jobFile);
  return 0;
}

int ShowJobFile(const JobOptions& options) {
  const JobReading reading = ReadJobFile(options.jobFile);
  if (!reading.job) {
    TerminalUi().ShowDetailedMessage(kJobRefused, options.jobFile + ": " + reading.problem);
    return 1;
  }
  if (options.json)
    std::cout << DumpJson(JobJson(*reading.job, options.jobFile)) << "\n";
  else
    ShowJob(*reading.job, options.jobFile);
  return 0;
}

// job check: everything a Download with the job would check before it opens a port.
int CheckJobFile(const JobOptions& options) {
  TerminalUi ui;
  OpenedJob opened;
  if (!OpenJob(options.jobFile, ui, opened)) return 1;
  if (const std::string refusal = SetRefusal(*opened.set.store, opened.job.settings); !refusal.empty()) {
    ui.ShowDetailedMessage(kJobRefused, options.jobFile + ": " + refusal);
    return 1;
  }
  std::cout << "job: " << options.jobFile << " intact: " << opened.job.name << ", checksum "
            << ShortChecksum(opened.job.checksum) << "\n";
  return 0;
}

void AddSettings(CLI::App& cmd, JobOptions& options) {
  cmd.add_option("--name", options.name, "the job's name, shown to the operator (default: the job file's name)");
  cmd.add_flag("--by-path", options.byPath,
               "name the files by their paths (relative to the job's folder) and SHA-256 instead "
               "of carrying them inside the job");
  cmd.add_option("--protocol", options.protocol, "how the Q9 flash goes to the flash tool: fast or original")
      ->check(CLI::IsMember({"fast", "original"}));
  cmd.add_option("--baud", options.maxBaud, "the fastest rate the fast link may use, in bit/s")
      ->type_name("BAUD")
      ->check(CLI::Range(460800u, 12'000'000u));
  cmd.add_option("--expect-chips", options.expectChips,
                 "the chip positions this machine type has, e.g. 1,2,3,4")
      ->check(CLI::Validator(ExpectedChipsProblem, "POSITIONS"));
  cmd.add_flag("--verify", options.verify, "read the MCU image back after writing it and compare it");
  cmd.add_option("--backup", options.backupDir,
                 "save the Q9 flash's old contents into this folder before erasing it (fast link only)")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory);
  cmd.add_option("--protection", options.protection,
                 "the MCU's read protection after writing: unchanged (the only choice for now)")
      ->check(CLI::IsMember({kProtectionUnchanged}));
}

}  // namespace

void AddJobCommands(CLI::App& app, int& exitCode) {
  auto* job = app.add_subcommand("job", "Make, show and check job files: a set and its settings, locked");
  job->require_subcommand(1);

  auto createOptions = std::make_shared<JobOptions>();
  auto* create = job->add_subcommand("create", "Write a job file from firmware files and the Download's settings");
  create->add_option("JOB", createOptions->jobFile, "the job file to write (a new file, e.g. line.q9job)")
      ->required();
  create->add_option("FILE", createOptions->files, "firmware files, loaded in order")->required();
  AddSettings(*create, *createOptions);
  create->add_flag("--json", createOptions->json, "print the job as JSON");
  create->callback([createOptions, &exitCode] {
    if (!createOptions->backupDir.empty() && createOptions->protocol == "original")
      throw CLI::ValidationError("--backup", "the original protocol cannot read the chips: leave --protocol at fast");
    exitCode = CreateJob(*createOptions);
  });

  auto showOptions = std::make_shared<JobOptions>();
  auto* show = job->add_subcommand("show", "Show a job's images, settings and checksum");
  show->add_option("JOB", showOptions->jobFile, "the job file")->required();
  show->add_flag("--json", showOptions->json, "print the job as JSON");
  show->callback([showOptions, &exitCode] { exitCode = ShowJobFile(*showOptions); });

  auto checkOptions = std::make_shared<JobOptions>();
  auto* check = job->add_subcommand(
      "check", "Check a job and its images as a Download would, before it opens a port: exit 0 only when intact");
  check->add_option("JOB", checkOptions->jobFile, "the job file")->required();
  check->callback([checkOptions, &exitCode] { exitCode = CheckJobFile(*checkOptions); });
}

}  // namespace q9::cli
