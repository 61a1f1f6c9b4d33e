// Job files: what a job's text says comes back whole, its checksum holds through any
// re-formatting, every change or damage is refused with its reason, images by path are
// checked against their files, and a strict base64 lets no changed character through.
#include "app/job_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/base64.h"
#include "app/sha256.h"
#include "tests/support/scratch_dir.h"

namespace q9 {
namespace {

namespace fs = std::filesystem;

JobImage Embedded(const std::string& name, const std::string& bytes) {
  JobImage image;
  image.embedded = true;
  image.name = name;
  image.bytes = bytes;
  image.size = bytes.size();
  image.sha256 = Sha256Hex(bytes);
  return image;
}

JobImage ByPath(const std::string& path, const std::string& bytes) {
  JobImage image;
  image.path = path;
  image.size = bytes.size();
  image.sha256 = Sha256Hex(bytes);
  return image;
}

const std::string kMcuBytes = std::string("\x00\x50\x00\x20\x09\x00\x00\x08\xFE\xE7", 10) + "mcu!";
const std::string kRomBytes(3000, '\x5A');

Job SampleJob() {
  Job job;
  job.name = "Q9 line 2";
  job.settings.protocol = "fast";
  job.settings.maxBaud = 921600;
  job.settings.expectedChips = 0x0F;  // 1,2,3,4
  job.settings.verify = true;
  job.settings.backupDir = "backups";
  job.images = {Embedded("fw.bin", kMcuBytes), ByPath("images/q9.rom", kRomBytes)};
  job.checksum = JobChecksum(job);
  return job;
}

TEST(JobFile, TextComesBackWholeAndItsChecksumHoldsThroughReformatting) {
  const Job job = SampleJob();
  const std::string text = JobFileText(job);
  const JobReading back = ParseJob(text);
  ASSERT_TRUE(back.job) << back.problem;
  EXPECT_EQ(back.job->name, job.name);
  EXPECT_EQ(back.job->checksum, job.checksum);
  EXPECT_EQ(back.job->settings.maxBaud, 921600u);
  EXPECT_EQ(back.job->settings.expectedChips, 0x0F);
  EXPECT_TRUE(back.job->settings.verify);
  EXPECT_EQ(back.job->settings.backupDir, "backups");
  ASSERT_EQ(back.job->images.size(), 2u);
  EXPECT_TRUE(back.job->images[0].embedded);
  EXPECT_EQ(back.job->images[0].bytes, kMcuBytes);
  EXPECT_FALSE(back.job->images[1].embedded);
  EXPECT_EQ(back.job->images[1].path, "images/q9.rom");

  // The same contents on one line with the keys in another order are the same job.
  const nlohmann::json sorted = nlohmann::json::parse(text);
  EXPECT_TRUE(ParseJob(sorted.dump()).job);
  EXPECT_TRUE(ParseJob(sorted.dump(7)).job);
  // Unset settings are null and take part too.
  Job bare = SampleJob();
  bare.settings = JobSettings{};
  bare.checksum = JobChecksum(bare);
  EXPECT_NE(bare.checksum, job.checksum);
  EXPECT_TRUE(ParseJob(JobFileText(bare)).job) << ParseJob(JobFileText(bare)).problem;
  EXPECT_EQ(ShortChecksum(job.checksum), job.checksum.substr(0, 8));
}

struct Damage {
  const char* name;
  std::string from;  // replaced once in the job's text (first occurrence)
  std::string to;
  std::string reason;  // part of the refusal
};

// The sample job's text, changed as each case says: every one is refused, with its reason.
TEST(JobFile, ChangedOrDamagedJobsAreRefusedWithTheirReason) {
  const Job job = SampleJob();
  const std::string text = JobFileText(job);
  const std::string data = Base64Encode(kMcuBytes);
  // A character of the base64 in the middle, changed to another of the alphabet.
  std::string changedData = data;
  changedData[4] = changedData[4] == 'A' ? 'B' : 'A';
  const Damage kDamages[] = {
      {"one byte of a setting", "\"max-baud\": 921600", "\"max-baud\": 921601", "the checksum does not match"},
      {"a chip position", "\"expected-chips\": [\n      1,\n      2,\n      3,\n      4",
       "\"expected-chips\": [\n      1,\n      2,\n      3,\n      5", "the checksum does not match"},
      {"the name", "Q9 line 2", "Q9 line 3", "the checksum does not match"},
      {"an image's recorded size", "\"size\": 3000", "\"size\": 3001", "the checksum does not match"},
      {"one character of an embedded image", data, changedData, "fw.bin: the embedded image's SHA-256"},
      {"an embedded image that is no base64", data, "*" + data.substr(1), "fw.bin: the embedded image is not valid base64"},
      {"an embedded image cut short", data, data.substr(4), "fw.bin: the embedded image is 11 bytes, the job says 14"},
      {"cut short", text.substr(text.size() / 2), "", "not JSON"},
      {"no object", text, "[]", "not a job"},
      {"another format", "\"format\": \"q9job\"", "\"format\": \"q8job\"", "not a job"},
      {"a later version", "\"version\": 1", "\"version\": 2", "version 2 of the job format"},
      {"a missing setting", "\"verify\": true,", "", "missing \"settings.verify\""},
      {"a missing checksum", "\"checksum\": \"" + job.checksum + "\",", "", "missing \"checksum\""},
      {"an unknown setting", "\"verify\": true,", "\"verify\": true, \"skip-same\": true,",
       "unknown field \"settings.skip-same\""},
      {"a setting of the wrong type", "\"verify\": true", "\"verify\": \"yes\"", "\"settings.verify\" must be true or false"},
      {"a protection not yet known", "\"protection\": \"unchanged\"", "\"protection\": \"on\"",
       "\"settings.protection\" must be \"unchanged\""},
      {"chip positions twice", "      3,\n", "      2,\n", "\"settings.expected-chips\" must be"},
      {"an image both ways", "\"path\": \"images/q9.rom\",", "\"path\": \"images/q9.rom\", \"data\": \"\",",
       "not both"},
      {"a checksum that is no digest", job.checksum, job.checksum.substr(1) + "G", "\"checksum\" must be 64"},
  };
  for (const Damage& d : kDamages) {
    std::string damaged = text;
    const size_t at = damaged.find(d.from);
    ASSERT_NE(at, std::string::npos) << d.name;
    damaged.replace(at, d.from.size(), d.to);
    const JobReading reading = ParseJob(damaged);
    EXPECT_FALSE(reading.job) << d.name;
    EXPECT_NE(reading.problem.find(d.reason), std::string::npos) << d.name << ": " << reading.problem;
  }
}

class JobImagesByPath : public ::testing::Test {
 protected:
  JobImagesByPath() {
    fs::create_directories(dir / "images");
    Write("images/q9.rom", kRomBytes);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  std::string JobPath() const { return (dir / "line.q9job").string(); }

  test::ScratchDir scratch{"job-images"};
  const fs::path dir = scratch.Path();
};

TEST_F(JobImagesByPath, IntactImagesComeInOrderFromTheJobsFolder) {
  std::vector<JobImageBytes> images;
  ASSERT_EQ(ReadJobImages(SampleJob(), JobPath(), images), "");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].source, "fw.bin");
  EXPECT_EQ(images[0].bytes, kMcuBytes);
  EXPECT_EQ(images[1].source, (dir / "images/q9.rom").string());
  EXPECT_EQ(images[1].bytes, kRomBytes);
}

TEST_F(JobImagesByPath, AFileThatChangedOrIsGoneIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;  // the file's new contents; empty: removed
    std::string reason;
  };
  std::string oneByte = kRomBytes;
  oneByte[1234] = '\x5B';
  const Case kCases[] = {
      {"one byte changed", oneByte, "has changed: its SHA-256 is"},
      {"a byte more", kRomBytes + "x", "has changed: it is 3001 bytes, the job says 3000"},
      {"removed", "", "cannot read it"},
  };
  for (const Case& c : kCases) {
    if (c.bytes.empty())
      fs::remove(dir / "images/q9.rom");
    else
      Write("images/q9.rom", c.bytes);
    std::vector<JobImageBytes> images = {{"left", "as it was"}};
    const std::string problem = ReadJobImages(SampleJob(), JobPath(), images);
    EXPECT_EQ(problem.rfind((dir / "images/q9.rom").string(), 0), 0u) << c.name << ": " << problem;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    // Nothing is handed over from a job that does not hold.
    ASSERT_EQ(images.size(), 1u) << c.name;
    EXPECT_EQ(images[0].source, "left") << c.name;
  }
}

TEST(Base64, RoundTripsEveryLengthAroundItsGroups) {
  std::string bytes;
  for (int n = 0; n < 10; ++n) {
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    const auto back = Base64Decode(text);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes);
    bytes += static_cast<char>(0xF0 + n);
  }
  EXPECT_EQ(Base64Encode("Man"), "TWFu");
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  EXPECT_EQ(Base64Encode("M"), "TQ==");
}

// One text stands for one byte string: whatever is not the encoder's own output is refused.
TEST(Base64, RefusesEveryTextTheEncoderWouldNotWrite) {
  for (const char* text : {"TQ", "TQ=", "TR==", "TWF=", "TQ==TQ==", "T===", "=TQ=", "TW u", "TWE\n",
                           "TW-u", "TW_u"})
    EXPECT_FALSE(Base64Decode(text)) << text;
}

}  // namespace
}  // namespace q9
