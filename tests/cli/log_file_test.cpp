// The --log file: lines appended by several threads and processes at once stay whole.
#include "cli/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace q9::cli {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  LogFileTest() { path = (dir / "line.log").string(); }

  std::vector<std::string> Lines() const {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  q9::test::ScratchDir scratch{"q9-log"};
  const fs::path dir = scratch.Path();
  std::string path;
};

// Longer than a pipe's atomic write, so that only whole writes under the lock keep them
// apart: "<writer> <number> xxxx...x".
std::string LineOf(int writer, int number) {
  const std::string head = std::to_string(writer) + " " + std::to_string(number) + " ";
  return head + std::string(5000 - head.size(), static_cast<char>('a' + writer % 26));
}

void AppendMany(const std::string& path, int firstWriter, int writers, int lines) {
  std::vector<std::thread> threads;
  for (int w = firstWriter; w < firstWriter + writers; ++w)
    threads.emplace_back([&path, w, lines] {
      for (int n = 0; n < lines; ++n) ASSERT_EQ(AppendLogLine(path, LineOf(w, n)), "");
    });
  for (auto& t : threads) t.join();
}

TEST_F(LogFileTest, ThreadsAndProcessesAppendingAtOnceLeaveWholeLines) {
  constexpr int kWriters = 3, kLines = 60;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AppendMany(path, kWriters, kWriters, kLines);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  AppendMany(path, 0, kWriters, kLines);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), size_t{2 * kWriters * kLines});
  std::set<std::string> distinct(lines.begin(), lines.end());
  EXPECT_EQ(distinct.size(), lines.size());
  for (int w = 0; w < 2 * kWriters; ++w)
    for (int n = 0; n < kLines; ++n) EXPECT_EQ(distinct.count(LineOf(w, n)), 1u) << w << " " << n;
}

// A writer killed part-way leaves a line without its break: the next line starts afresh.
TEST_F(LogFileTest, LineCutShortByAnotherWriterIsEndedFirst) {
  std::ofstream(path, std::ios::binary) << "{\"whole\":1}\n{\"cut\":";
  ASSERT_EQ(AppendLogLine(path, "{\"next\":2}"), "");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"{\"whole\":1}", "{\"cut\":", "{\"next\":2}"}));
  ASSERT_EQ(AppendLogLine(path, "{\"last\":3}"), "");
  EXPECT_EQ(Lines().size(), 4u);
}

TEST_F(LogFileTest, FileThatCannotBeWrittenGivesTheReason) {
  const std::string missing = (dir / "no-such-folder" / "line.log").string();
  EXPECT_EQ(CheckLogWritable(missing), "No such file or directory");
  EXPECT_EQ(AppendLogLine(missing, "{}"), "No such file or directory");
  EXPECT_EQ(CheckLogWritable(path), "");
  EXPECT_TRUE(fs::exists(path));  // created, empty
  EXPECT_EQ(fs::file_size(path), 0u);
}

// A FIFO without a reader would lose every line, with a reader it would hold the writer once
// its buffer is full; a directory or device is no record either. None of them waits.
TEST_F(LogFileTest, AnythingButARegularFileIsRefused) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {fifo, dir.string(), std::string("/dev/null")}) {
    EXPECT_EQ(CheckLogWritable(target), "not a regular file") << target;
    EXPECT_EQ(AppendLogLine(target, "{}"), "not a regular file") << target;
  }
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(AppendLogLine(fifo, std::string(200'000, 'x')), "not a regular file");
  close(reader);
}

// On a full disk (here: the file size limit) the line that does not fit is taken back
// whole, and the file ends with the last whole line.
TEST_F(LogFileTest, AWriteThatFailsPartWayIsCutBack) {
  const std::string before = "{\"whole\":1}\n";
  std::ofstream(path, std::ios::binary) << before;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    const rlimit limit{before.size() + 100, before.size() + 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error = AppendLogLine(path, "{\"long\":\"" + std::string(10'000, 'x') + "\"}");
    _exit(error.empty() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write must fail";
  EXPECT_EQ(Lines(), std::vector<std::string>{"{\"whole\":1}"});
  EXPECT_EQ(fs::file_size(path), before.size());
}

// A writer that holds the lock and never lets go (a hung updater) costs the next writer its
// line, not its Download: it gives up after its wait, and writes once the lock is free.
TEST_F(LogFileTest, LockHeldTooLongGivesTheLineUp) {
  const int holder = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_EQ(AppendLogLine(path, "{\"late\":1}", std::chrono::milliseconds(50)), kLogLockedTooLong);
  EXPECT_TRUE(Lines().empty());
  flock(holder, LOCK_UN);
  close(holder);
  EXPECT_EQ(AppendLogLine(path, "{\"free\":2}", std::chrono::milliseconds(50)), "");
  EXPECT_EQ(Lines(), std::vector<std::string>{"{\"free\":2}"});
}

}  // namespace
}  // namespace q9::cli
