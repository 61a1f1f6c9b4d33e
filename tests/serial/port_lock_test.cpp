// One machine, one writer: two names of one port are told apart, and a port held by one
// program (this updater in another process, or any program that keeps the lock-file
// convention) is refused to the next, root included, naming the holder where it is known.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "serial/port_identity.h"
#include "serial/port_lock.h"
#include "serial/system_port.h"
#include "serial/tty_port.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace q9 {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose slave end stands for the machine's port.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& Name() const { return name_; }

 private:
  int master_ = -1;
  std::string name_;
};

// A program that runs until the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Child() { End(); }
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::string LockDir() {
  for (const char* dir : {"/run/lock", "/var/lock"})
    if (access(dir, W_OK) == 0) return dir;
  return {};
}

std::string LockPathOf(const std::string& device) {
  return LockDir() + "/" + LockFileName(fs::canonical(device).string());
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PortIdentity, EverySpellingOfOneDeviceIsOnePort) {
  Pty a, b;
  ASSERT_FALSE(a.Name().empty());
  test::ScratchDir scratch("port-identity");
  const fs::path link = scratch.Path() / "link-to-it";
  fs::create_symlink(a.Name(), link);
  const std::string number = a.Name().substr(a.Name().rfind('/') + 1);
  const std::string identity = PortIdentity(a.Name());
  ASSERT_FALSE(identity.empty());
  for (const std::string& name : {link.string(), "/dev/pts//" + number, "/dev/./pts/../pts/" + number})
    EXPECT_EQ(PortIdentity(name), identity) << name;
  EXPECT_NE(PortIdentity(b.Name()), identity);
  EXPECT_EQ(PortIdentity("/nonexistent/ttyUSB0"), "");
  EXPECT_EQ(PortIdentity(""), "");

  const auto same = FindSamePort({b.Name(), a.Name(), link.string()},
                                 {PortIdentity(b.Name()), identity, PortIdentity(link.string())});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, std::make_pair(a.Name(), link.string()));
  EXPECT_FALSE(FindSamePort({"x", "y"}, {"", ""})) << "names that open nothing are not compared";
}

TEST(PortIdentity, ComNumbersOnWindows) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM7", "COM7"}, {"com7", "COM7"},       {"\\\\.\\COM7", "COM7"}, {"COM07", "COM7"},
      {"COM12", "COM12"}, {"COM", ""},          {"COM0", ""},            {"COMX", ""},
      {"COM7 ", ""},      {"/dev/ttyS0", ""},   {"\\\\.\\", ""},         {"COM99999999", ""},
  };
  for (const auto& [name, identity] : cases) EXPECT_EQ(ComPortIdentity(name), identity) << name;
}

TEST(PortLock, LockFileNames) {
  EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(LockFileName("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(LockFileName("/elsewhere/ttyX"), "LCK..ttyX");
}

// The tests run as root here: TIOCEXCL would let a second open through, the flock does not.
TEST(PortLock, ASecondOpenByAnyNameIsRefusedUntilTheFirstCloses) {
  Pty pty;
  test::ScratchDir scratch("port-lock");
  const fs::path link = scratch.Path() / "link";
  fs::create_symlink(pty.Name(), link);
  auto first = OpenTtyPort(pty.Name(), nullptr);
  ASSERT_TRUE(first);
  for (const std::string& name : {pty.Name(), link.string()}) {
    OpenError why = OpenError::None;
    EXPECT_FALSE(OpenTtyPort(name, &why)) << name;
    EXPECT_EQ(why, OpenError::Busy) << name;
  }
  first->Close();
  EXPECT_TRUE(OpenTtyPort(link.string(), nullptr));
}

TEST(PortLock, LockFileHoldsOurPidWhileOpenAndGoesAtClose) {
  if (LockDir().empty()) GTEST_SKIP() << "no lock folder this user may write";
  Pty pty;
  const std::string lockPath = LockPathOf(pty.Name());
  auto port = OpenTtyPort(pty.Name(), nullptr);
  ASSERT_TRUE(port);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%10ld\n", static_cast<long>(getpid()));
  EXPECT_EQ(Slurp(lockPath), expected);
  port->Close();
  EXPECT_FALSE(fs::exists(lockPath));
}

TEST(PortLock, ALockFileOfAProgramThatEndedIsTakenOver) {
  if (LockDir().empty()) GTEST_SKIP() << "no lock folder this user may write";
  Pty pty;
  const std::string lockPath = LockPathOf(pty.Name());
  Child ended({"/bin/true"});
  const pid_t gone = ended.Pid();
  ended.End();
  std::ofstream(lockPath) << "      " << gone << "\n";
  auto port = OpenTtyPort(pty.Name(), nullptr);
  ASSERT_TRUE(port);
  EXPECT_EQ(std::stol(Slurp(lockPath)), getpid());
}

// A program that has ended but has not been reaped yet holds nothing: its lock file is
// taken over like any stale one.
TEST(PortLock, ALockFileOfAnUnreapedProgramIsTakenOver) {
  if (LockDir().empty()) GTEST_SKIP() << "no lock folder this user may write";
  Pty pty;
  const std::string lockPath = LockPathOf(pty.Name());
  const pid_t zombie = fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  std::ofstream(lockPath) << "      " << zombie << "\n";
  EXPECT_TRUE(OpenTtyPort(pty.Name(), nullptr));
  waitpid(zombie, nullptr, 0);
}

// A running program that keeps the convention: the port is not even opened, and the
// reason names it.
TEST(PortLock, ARunningHolderIsRefusedAndNamed) {
  if (LockDir().empty()) GTEST_SKIP() << "no lock folder this user may write";
  Pty pty;
  const std::string lockPath = LockPathOf(pty.Name());
  Child holder({"/bin/sleep", "30"});
  ASSERT_GT(holder.Pid(), 0);
  std::ofstream(lockPath) << "      " << holder.Pid() << "\n";
  OpenError why = OpenError::None;
  EXPECT_FALSE(OpenTtyPort(pty.Name(), &why));
  EXPECT_EQ(why, OpenError::Busy);
  const auto opener = MakeSystemPortOpener();
  EXPECT_EQ(opener->OpenFailureReason(pty.Name(), why),
            "in use by PID " + std::to_string(holder.Pid()) + " (sleep)");
  EXPECT_TRUE(fs::exists(lockPath)) << "another program's lock file stays";
  holder.End();
  fs::remove(lockPath);
}

// A program without a lock file that has the device open is found all the same.
TEST(PortLock, AProgramWithTheDeviceOpenIsNamed) {
  Pty pty;
  Child holder({"/bin/sh", "-c", "exec /bin/sleep 30 < " + pty.Name()});
  ASSERT_GT(holder.Pid(), 0);
  // The shell opens the device before it becomes sleep: until then it is found as sh.
  std::optional<PortHolder> found;
  for (int i = 0; i < 500 && !(found && found->program == "sleep"); ++i) {
    found = FindPortHolder(pty.Name());
    if (!found || found->program != "sleep") usleep(10'000);
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, holder.Pid());
  EXPECT_EQ(InUseReason(found), "in use by PID " + std::to_string(holder.Pid()) + " (sleep)");
  EXPECT_EQ(InUseReason(std::nullopt), "in use by another program");
}

// A Download keeps its port between the phases' opens: the lock file stays with this
// process while the phases open and close the port, and goes with the reservation.
TEST(PortLock, AReservationKeepsThePortBetweenOpens) {
  if (LockDir().empty()) GTEST_SKIP() << "no lock folder this user may write";
  Pty pty;
  const std::string lockPath = LockPathOf(pty.Name());
  const auto opener = MakeSystemPortOpener();
  auto reservation = opener->Reserve(pty.Name());
  ASSERT_TRUE(reservation);
  for (int phase = 0; phase < 2; ++phase) {
    auto port = opener->Open(pty.Name(), PortPurpose::Bootloader, nullptr);
    ASSERT_TRUE(port) << "phase " << phase;
    port->Close();
    EXPECT_TRUE(fs::exists(lockPath)) << "phase " << phase;
  }
  reservation.reset();
  EXPECT_FALSE(fs::exists(lockPath));
}

}  // namespace
}  // namespace q9
