// Job files with the built q9flash: a job made from a set and its settings, shown with its
// checksum, checked, and Downloaded into the simulated machine with those settings and its
// name and checksum in the record; a job or image changed by one byte, an image gone or a
// job that is no JSON is refused with its reason before any port is opened.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_image.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using Outcome = q9::test::CommandOutcome;

Outcome Q9flash(const std::string& args) {
  return q9::test::RunShell(std::string(Q9FLASH_PATH) + " " + args);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The value after "NAME: " on its line of the output.
std::string Field(const std::string& output, const std::string& name) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  return {};
}

// A pty whose other end counts every byte that reaches it and answers none.
class CountingPeer {
 public:
  CountingPeer()
      : count_(std::make_shared<std::atomic<size_t>>(0)),
        peer_([count = count_](const uint8_t*, size_t n) {
          *count += n;
          return std::vector<uint8_t>{};
        }) {}
  const std::string& Path() const { return peer_.Path(); }
  size_t Received() const { return *count_; }

 private:
  std::shared_ptr<std::atomic<size_t>> count_;
  q9::test::PtyPeer peer_;
};

class Q9flashJob : public ::testing::Test {
 protected:
  Q9flashJob() {
    std::vector<uint8_t> fw(5000), rom(3000);
    for (size_t i = 0; i < fw.size(); ++i) fw[i] = static_cast<uint8_t>(i * 31 + 7);
    fw = q9::test::AsProgram(fw);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
    fs::create_directories(dir / "images");
    fs::create_directories(dir / "jobs");
    Write("images/fw.bin", std::string(fw.begin(), fw.end()));
    Write("images/q9.rom", std::string(rom.begin(), rom.end()));
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::string Set() const { return Path("images/fw.bin") + " " + Path("images/q9.rom"); }
  static std::string Sha256sum(const std::string& path) {
    return q9::test::RunShell("sha256sum " + path).output.substr(0, 64);
  }

  q9::test::ScratchDir scratch{"q9flash-job"};
  const fs::path dir = scratch.Path();
};

// Made, shown, checked and Downloaded: the machine gets the job's settings (the read-back and
// the expected chips are the job's, not the command line's), and the record and --json name
// the job and its whole checksum, which show gave.
TEST_F(Q9flashJob, CreateShowCheckAndDownloadIntoTheSimulatedMachine) {
  const std::string job = Path("jobs/line.q9job");
  const Outcome create = Q9flash("job create " + job + " " + Set() +
                                 " --name 'Q9 line 2' --verify --expect-chips 1,2,3,4");
  ASSERT_EQ(create.exitCode, 0) << create.output;
  const std::string shortSum = Field(create.output, "checksum");
  const std::string fullSum = Field(create.output, "full checksum");
  ASSERT_EQ(shortSum.size(), 8u) << create.output;
  ASSERT_EQ(fullSum.substr(0, 8), shortSum) << create.output;

  const Outcome show = Q9flash("job show " + job);
  ASSERT_EQ(show.exitCode, 0) << show.output;
  EXPECT_EQ(Field(show.output, "job"), "Q9 line 2");
  EXPECT_EQ(Field(show.output, "checksum"), shortSum);
  EXPECT_EQ(Field(show.output, "full checksum"), fullSum);
  EXPECT_EQ(Field(show.output, "verify"), "yes");
  EXPECT_EQ(Field(show.output, "expected-chips"), "1,2,3,4");
  EXPECT_EQ(Field(show.output, "image 1"),
            "fw.bin (embedded), 5000 bytes, sha256 " + Sha256sum(Path("images/fw.bin")));

  const Outcome check = Q9flash("job check " + job);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_TRUE(Contains(check.output, "intact: Q9 line 2, checksum " + shortSum)) << check.output;

  // The images are carried inside the job: the files it was made from are not needed.
  fs::remove_all(dir / "images");
  const Outcome run = Q9flash("download --port sim --sim-board four --job " + job + " --log " +
                              Path("line.log"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "job: Q9 line 2 " + shortSum)) << run.output;
  EXPECT_TRUE(Contains(run.output, "line 3: OK!")) << run.output;
  const nlohmann::json record = nlohmann::json::parse(Read("line.log"));
  EXPECT_EQ(record["job"]["name"], "Q9 line 2");
  EXPECT_EQ(record["job"]["checksum"], fullSum);
  EXPECT_EQ(record["files"][0]["base-name"], "fw.bin");
  EXPECT_EQ(record["mcu-verify"], "same");
  EXPECT_EQ(record["expected-chips"], nlohmann::json({1, 2, 3, 4}));
  EXPECT_EQ(record["verdict"], "OK!");

  const Outcome json = Q9flash("download --port sim --sim-board four --job " + job + " --json");
  EXPECT_EQ(json.exitCode, 0) << json.output;
  const nlohmann::json object = nlohmann::json::parse(json.output, nullptr, false);
  ASSERT_FALSE(object.is_discarded()) << json.output;
  EXPECT_EQ(object["job"]["checksum"], fullSum);
  EXPECT_EQ(object["result"], "OK!");
}

// Images named by path are found from the job's folder whatever the folder q9flash runs in,
// and the record names the files it read.
TEST_F(Q9flashJob, ImagesByPathAreFoundFromTheJobsFolder) {
  const Outcome create = Q9flash("job create " + Path("jobs/line.q9job") + " " + Set() + " --by-path");
  ASSERT_EQ(create.exitCode, 0) << create.output;
  EXPECT_TRUE(Contains(create.output, "image 2: ../images/q9.rom (by path), 3000 bytes")) << create.output;
  const Outcome run = q9::test::RunShell("cd / && " + std::string(Q9FLASH_PATH) +
                                         " download --port sim --job " + Path("jobs/line.q9job") +
                                         " --log " + Path("line.log"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "line 3: OK!")) << run.output;
  const nlohmann::json record = nlohmann::json::parse(Read("line.log"));
  EXPECT_EQ(record["files"][1]["base-name"], "q9.rom");
  EXPECT_EQ(record["files"][1]["sha256"], Sha256sum(Path("images/q9.rom")));
}

// The ways a job or its images get damaged, each as small as it can be.
enum class Harm {
  ChangeJobText,    // `what` in the job's text becomes `to`
  ChangeDataByte,   // one character of the first embedded image's base64
  ChangeImageByte,  // one byte of the image file `what`
  RemoveImage,      // the image file `what` is gone
  CutJob,           // the job's text cut in half
};

struct Damage {
  const char* name;
  bool byPath;  // the job names its images by path
  Harm harm;
  std::string what;
  std::string to;
  std::string reason;
};

const Damage kDamages[] = {
    {"OneByteOfASetting", false, Harm::ChangeJobText, "921600", "921601",
     "the checksum does not match the job's contents"},
    {"OneByteOfAnEmbeddedImage", false, Harm::ChangeDataByte, "", "",
     "fw.bin: the embedded image's SHA-256 is"},
    {"OneByteOfAnImageFile", true, Harm::ChangeImageByte, "images/q9.rom", "",
     "q9.rom has changed: its SHA-256 is"},
    {"AMissingImage", true, Harm::RemoveImage, "images/fw.bin", "", "fw.bin: cannot read it"},
    {"NoJson", false, Harm::CutJob, "", "", "not JSON: "},
};

class Q9flashDamagedJob : public Q9flashJob, public ::testing::WithParamInterface<Damage> {
 protected:
  void Apply(const Damage& d, const std::string& job) {
    std::string text = Read(job);
    switch (d.harm) {
      case Harm::ChangeJobText: {
        const size_t at = text.find(d.what);
        ASSERT_NE(at, std::string::npos);
        Write(job, text.replace(at, d.what.size(), d.to));
        break;
      }
      case Harm::ChangeDataByte: {
        const size_t at = text.find("\"data\": \"") + 9 + 40;  // well inside the base64
        text[at] = text[at] == 'A' ? 'B' : 'A';
        Write(job, text);
        break;
      }
      case Harm::ChangeImageByte: {
        std::string image = Read(d.what);
        image[1000] = static_cast<char>(image[1000] ^ 1);
        Write(d.what, image);
        break;
      }
      case Harm::RemoveImage: fs::remove(dir / d.what); break;
      case Harm::CutJob: Write(job, text.substr(0, text.size() / 2)); break;
    }
  }
};

// job check and a Download both refuse the damaged job with its reason and exit 1; the
// Download opens no port (its peer gets no byte, no summary line) and prints no result.
TEST_P(Q9flashDamagedJob, IsRefusedWithItsReasonAndOpensNoPort) {
  const Damage& d = GetParam();
  const std::string job = "jobs/line.q9job";
  const Outcome create = Q9flash("job create " + Path(job) + " " + Set() + " --baud 921600" +
                                 (d.byPath ? " --by-path" : ""));
  ASSERT_EQ(create.exitCode, 0) << create.output;
  ASSERT_EQ(Q9flash("job check " + Path(job)).exitCode, 0);
  Apply(d, job);

  const Outcome check = Q9flash("job check " + Path(job));
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_TRUE(Contains(check.output, "message: Job refused: " + Path(job) + ": ")) << check.output;
  EXPECT_TRUE(Contains(check.output, d.reason)) << check.output;

  CountingPeer port;
  ASSERT_FALSE(port.Path().empty());
  const Outcome quiet = q9::test::RunShell("(" + std::string(Q9FLASH_PATH) + " download --port " +
                                           port.Path() + " --job " + Path(job) + " 2>/dev/null)");
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.output, "") << "standard output stays empty";
  const Outcome run = Q9flash("download --port " + port.Path() + " --job " + Path(job));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "message: Job refused: ")) << run.output;
  EXPECT_TRUE(Contains(run.output, d.reason)) << run.output;
  EXPECT_FALSE(Contains(run.output, "summary:")) << run.output;
  EXPECT_EQ(port.Received(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Damages, Q9flashDamagedJob, ::testing::ValuesIn(kDamages),
                         [](const auto& c) { return std::string(c.param.name); });

// A job is locked: files or settings beside it are a usage error, and a Download without a
// job still needs its files.
TEST_F(Q9flashJob, FilesOrSettingsBesideAJobAreRefused) {
  const std::string job = Path("jobs/line.q9job");
  ASSERT_EQ(Q9flash("job create " + job + " " + Set()).exitCode, 0);
  struct Case {
    std::string args;
    std::string expected;
  };
  const Case kCases[] = {
      {"--job " + job + " " + Path("images/fw.bin"), "--job: the job gives the files: leave out"},
      {"--job " + job + " --verify", "--job: the job gives the settings: leave out --verify"},
      {"--job " + job + " --protocol original", "leave out --protocol"},
      {"--job " + job + " --expect-chips 1,2", "leave out --expect-chips"},
      {"--job " + job + " --force-image", "leave out --force-image"},
      {"", "FILE is required"},
  };
  for (const Case& c : kCases) {
    const Outcome run = Q9flash("download --port sim " + c.args);
    EXPECT_EQ(run.exitCode, 2) << c.args << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, c.expected)) << c.args << "\n" << run.output;
  }
  // A job file is written new: an existing one is never replaced.
  const std::string before = Read("jobs/line.q9job");
  const Outcome again = Q9flash("job create " + job + " " + Set() + " --verify");
  EXPECT_EQ(again.exitCode, 1) << again.output;
  EXPECT_TRUE(Contains(again.output, "message: Can't write the job: " + job)) << again.output;
  EXPECT_EQ(Read("jobs/line.q9job"), before);
}

}  // namespace
