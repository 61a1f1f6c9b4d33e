#include "app/job_file.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "app/base64.h"
#include "app/sha256.h"
#include "images/file_bytes.h"

namespace q9 {
namespace {

using Json = nlohmann::json;  // keys in byte order: the canonical form's
using Ordered = nlohmann::ordered_json;  // keys in the order written

// Room for the largest set embedded: a HEX file of a whole image (64 MiB) and a Q9 image of
// 4 MiB, each a third larger as base64.
constexpr size_t kMaxJobFileBytes = size_t{96} << 20;
// Larger than any file a loader takes, as the files of a set are read.
constexpr size_t kMaxImageFileBytes = size_t{64} << 20;
constexpr uint32_t kLowestBaud = 460800;
constexpr uint32_t kHighestBaud = 12'000'000;

// A problem found while reading the fields; the first one ends the reading.
struct Refusal {
  std::string problem;
};

std::string Quoted(const std::string& field) { return "\"" + field + "\""; }

// The member `key` of `object` (called `where` in messages), which must be there.
const Json& Member(const Json& object, const std::string& key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) throw Refusal{"missing " + Quoted(where + key)};
  return *it;
}

void OnlyThese(const Json& object, std::initializer_list<const char*> keys,
               const std::string& where) {
  const std::set<std::string> known(keys.begin(), keys.end());
  for (const auto& item : object.items())
    if (!known.count(item.key())) throw Refusal{"unknown field " + Quoted(where + item.key())};
}

const Json& Object(const Json& value, const std::string& what) {
  if (!value.is_object()) throw Refusal{Quoted(what) + " must be an object"};
  return value;
}

std::string Text(const Json& object, const std::string& key, const std::string& where) {
  const Json& value = Member(object, key, where);
  if (!value.is_string()) throw Refusal{Quoted(where + key) + " must be a text"};
  return value.get<std::string>();
}

bool IsSha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool HasFolder(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

JobImage ImageFrom(const Json& value, size_t index) {
  const std::string where = "images[" + std::to_string(index) + "].";
  Object(value, "images[" + std::to_string(index) + "]");
  JobImage image;
  image.embedded = value.contains("data");
  if (image.embedded && value.contains("path"))
    throw Refusal{Quoted(where + "data") + " and " + Quoted(where + "path") +
                  ": an image is embedded or named by path, not both"};
  if (image.embedded) {
    OnlyThese(value, {"name", "size", "sha256", "data"}, where);
    image.name = Text(value, "name", where);
    if (image.name.empty() || HasFolder(image.name))
      throw Refusal{Quoted(where + "name") + " must be a file name without folders"};
  } else {
    OnlyThese(value, {"path", "size", "sha256"}, where);
    image.path = Text(value, "path", where);
    if (image.path.empty()) throw Refusal{Quoted(where + "path") + " is empty"};
  }
  const Json& size = Member(value, "size", where);
  if (!size.is_number_unsigned()) throw Refusal{Quoted(where + "size") + " must be a count of bytes"};
  image.size = size.get<uint64_t>();
  image.sha256 = Text(value, "sha256", where);
  if (!IsSha256(image.sha256))
    throw Refusal{Quoted(where + "sha256") + " must be 64 lower-case hex digits"};
  return image;
}

JobSettings SettingsFrom(const Json& value) {
  const std::string where = "settings.";
  Object(value, "settings");
  OnlyThese(value, {"protocol", "max-baud", "expected-chips", "verify", "backup", "protection"},
            where);
  JobSettings s;
  s.protocol = Text(value, "protocol", where);
  if (s.protocol != "fast" && s.protocol != "original")
    throw Refusal{Quoted(where + "protocol") + " must be \"fast\" or \"original\""};

  const Json& baud = Member(value, "max-baud", where);
  if (!baud.is_null()) {
    if (!baud.is_number_unsigned() || baud.get<uint64_t>() < kLowestBaud ||
        baud.get<uint64_t>() > kHighestBaud)
      throw Refusal{Quoted(where + "max-baud") + " must be null or a rate from 460800 to 12000000"};
    s.maxBaud = baud.get<uint32_t>();
  }

  // Ascending and each once, so that one list stands for one set of positions.
  const Json& chips = Member(value, "expected-chips", where);
  if (!chips.is_null()) {
    const std::string bad = Quoted(where + "expected-chips") +
                            " must be null or chip positions 1 to 9, ascending, each once";
    if (!chips.is_array() || chips.empty()) throw Refusal{bad};
    unsigned last = 0;
    for (const Json& position : chips) {
      if (!position.is_number_unsigned()) throw Refusal{bad};
      const uint64_t p = position.get<uint64_t>();
      if (p <= last || p > 9) throw Refusal{bad};
      last = static_cast<unsigned>(p);
      s.expectedChips = static_cast<uint16_t>(s.expectedChips | (1u << (p - 1)));
    }
  }

  const Json& verify = Member(value, "verify", where);
  if (!verify.is_boolean()) throw Refusal{Quoted(where + "verify") + " must be true or false"};
  s.verify = verify.get<bool>();

  const Json& backup = Member(value, "backup", where);
  if (!backup.is_null()) {
    if (!backup.is_string() || backup.get<std::string>().empty())
      throw Refusal{Quoted(where + "backup") + " must be null or a folder"};
    s.backupDir = backup.get<std::string>();
  }
  if (!s.backupDir.empty() && s.protocol == "original")
    throw Refusal{Quoted(where + "backup") + " needs the fast protocol: the original one cannot read the chips"};

  s.protection = Text(value, "protection", where);
  if (s.protection != kProtectionUnchanged)
    throw Refusal{Quoted(where + "protection") + " must be \"unchanged\""};
  return s;
}

// In the order the file shows them; the canonical form sorts the keys.
nlohmann::ordered_json SettingsJson(const JobSettings& s) {
  Ordered out = Ordered::object();
  out["protocol"] = s.protocol;
  out["max-baud"] = s.maxBaud == 0 ? Ordered() : Ordered(s.maxBaud);
  if (s.expectedChips == 0) {
    out["expected-chips"] = nullptr;
  } else {
    Ordered positions = Ordered::array();
    for (unsigned p = 1; p <= 9; ++p)
      if (s.expectedChips & (1u << (p - 1))) positions.push_back(p);
    out["expected-chips"] = positions;
  }
  out["verify"] = s.verify;
  out["backup"] = s.backupDir.empty() ? Ordered() : Ordered(s.backupDir);
  out["protection"] = s.protection;
  return out;
}

// An image as the checksum covers it: the embedded bytes by their size and SHA-256.
Json ImageIdentity(const JobImage& image) {
  Json out = Json::object();
  if (image.embedded)
    out["name"] = image.name;
  else
    out["path"] = image.path;
  out["size"] = image.size;
  out["sha256"] = image.sha256;
  return out;
}

std::string CanonicalForm(const Job& job) {
  Json out = Json::object();
  out["format"] = kJobFormat;
  out["version"] = kJobVersion;
  out["name"] = job.name;
  out["settings"] = Json(SettingsJson(job.settings));
  Json images = Json::array();
  for (const JobImage& image : job.images) images.push_back(ImageIdentity(image));
  out["images"] = images;
  return out.dump();
}

// The JSON parser's words without its exception's name.
std::string ParserWords(const std::string& what) {
  const size_t close = what.find("] ");
  return close == std::string::npos ? what : what.substr(close + 2);
}

// Decodes an embedded image and checks it against its size and SHA-256.
void DecodeEmbedded(JobImage& image, const std::string& data) {
  const auto bytes = Base64Decode(data);
  if (!bytes) throw Refusal{image.name + ": the embedded image is not valid base64"};
  if (bytes->size() != image.size)
    throw Refusal{image.name + ": the embedded image is " + std::to_string(bytes->size()) +
                  " bytes, the job says " + std::to_string(image.size)};
  const std::string sha = Sha256Hex(*bytes);
  if (sha != image.sha256)
    throw Refusal{image.name + ": the embedded image's SHA-256 is " + ShortChecksum(sha) +
                  "..., the job says " + ShortChecksum(image.sha256) + "..."};
  image.bytes = std::move(*bytes);
}

Job JobFrom(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw Refusal{"not JSON: " + ParserWords(e.what())};
  }
  if (!root.is_object()) throw Refusal{"not a job: the file holds no JSON object"};
  const auto format = root.find("format");
  if (format == root.end() || *format != kJobFormat)
    throw Refusal{"not a job: \"format\" is not \"q9job\""};
  const Json& version = Member(root, "version", "");
  if (version != kJobVersion)
    throw Refusal{"version " + version.dump() + " of the job format is not one this updater reads (1)"};
  OnlyThese(root, {"format", "version", "name", "checksum", "settings", "images"}, "");
  Job job;
  job.name = Text(root, "name", "");
  if (job.name.empty()) throw Refusal{"\"name\" is empty"};
  job.checksum = Text(root, "checksum", "");
  if (!IsSha256(job.checksum)) throw Refusal{"\"checksum\" must be 64 lower-case hex digits"};
  job.settings = SettingsFrom(Member(root, "settings", ""));
  const Json& images = Member(root, "images", "");
  if (!images.is_array() || images.empty()) throw Refusal{"\"images\" must list at least one image"};
  for (size_t i = 0; i < images.size(); ++i) job.images.push_back(ImageFrom(images[i], i));

  const std::string computed = JobChecksum(job);
  if (computed != job.checksum)
    throw Refusal{"the checksum does not match the job's contents (the file says " +
                  ShortChecksum(job.checksum) + ", its contents give " + ShortChecksum(computed) +
                  "): it was changed after it was made"};
  for (size_t i = 0; i < images.size(); ++i)
    if (job.images[i].embedded) {
      const Json& data = images[i]["data"];
      if (!data.is_string())
        throw Refusal{Quoted("images[" + std::to_string(i) + "].data") + " must be a text"};
      DecodeEmbedded(job.images[i], data.get_ref<const std::string&>());
    }
  return job;
}

}  // namespace

std::string JobChecksum(const Job& job) { return Sha256Hex(CanonicalForm(job)); }

std::string ShortChecksum(std::string_view checksum) {
  return std::string(checksum.substr(0, 8));
}

std::string JobFileText(const Job& job) {
  // The checksum near the top, where an operator opening the file sees it; the images'
  // long text last.
  nlohmann::ordered_json out;
  out["format"] = kJobFormat;
  out["version"] = kJobVersion;
  out["name"] = job.name;
  out["checksum"] = job.checksum;
  out["settings"] = SettingsJson(job.settings);
  auto images = nlohmann::ordered_json::array();
  for (const JobImage& image : job.images) {
    nlohmann::ordered_json one;
    if (image.embedded)
      one["name"] = image.name;
    else
      one["path"] = image.path;
    one["size"] = image.size;
    one["sha256"] = image.sha256;
    if (image.embedded) one["data"] = Base64Encode(image.bytes);
    images.push_back(one);
  }
  out["images"] = images;
  return out.dump(2) + "\n";
}

JobReading ParseJob(std::string_view text) {
  try {
    return {JobFrom(text), {}};
  } catch (const Refusal& refusal) {
    return {std::nullopt, refusal.problem};
  }
}

JobReading ReadJobFile(const std::string& path) {
  const FileBytes file = ReadWholeFile(path, kMaxJobFileBytes);
  if (!file.opened) return {std::nullopt, "cannot read it: " + file.failure};
  if (file.truncated) return {std::nullopt, "too large for a job: more than 96 MiB"};
  return ParseJob(file.bytes);
}

std::string ResolvedImagePath(const std::string& jobPath, const std::string& imagePath) {
  const std::filesystem::path image(imagePath);
  if (image.is_absolute()) return imagePath;
  const std::filesystem::path folder = std::filesystem::path(jobPath).parent_path();
  return folder.empty() ? imagePath : (folder / image).string();
}

std::string ResolvedBackupDir(const std::string& jobPath, const JobSettings& settings) {
  return settings.backupDir.empty() ? std::string() : ResolvedImagePath(jobPath, settings.backupDir);
}

std::string ReadJobImages(const Job& job, const std::string& jobPath,
                          std::vector<JobImageBytes>& images) {
  std::vector<JobImageBytes> read;
  for (const JobImage& image : job.images) {
    if (image.embedded) {
      read.push_back({image.name, image.bytes});
      continue;
    }
    const std::string path = ResolvedImagePath(jobPath, image.path);
    FileBytes file = ReadWholeFile(path, kMaxImageFileBytes);
    if (!file.opened) return path + ": cannot read it: " + file.failure;
    const std::string sha = file.truncated ? std::string() : Sha256Hex(file.bytes);
    if (file.truncated || file.bytes.size() != image.size)
      return path + " has changed: it is " +
             (file.truncated ? std::string("larger than any image file")
                             : std::to_string(file.bytes.size()) + " bytes") +
             ", the job says " + std::to_string(image.size);
    if (sha != image.sha256)
      return path + " has changed: its SHA-256 is " + ShortChecksum(sha) + "..., the job says " +
             ShortChecksum(image.sha256) + "...";
    read.push_back({path, std::move(file.bytes)});
  }
  images = std::move(read);
  return {};
}

}  // namespace q9
