#pragma once
// A pseudo-terminal whose other end answers on a thread of the test: every chunk that
// arrives is handed to `answer`, and what it returns is sent back. The pty starts raw (no
// echo by the line discipline), so a client that puts its settings back as it closes
// leaves no echo that the peer would answer for ever.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace q9::test {

class PtyPeer {
 public:
  using Answer = std::function<std::vector<uint8_t>(const uint8_t* data, size_t n)>;

  explicit PtyPeer(Answer answer) : answer_(std::move(answer)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    path_ = ptsname(master_);
    keeper_ = open(path_.c_str(), O_RDWR | O_NOCTTY);  // keeps the master readable
    termios raw{};
    if (keeper_ >= 0 && tcgetattr(keeper_, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(keeper_, TCSANOW, &raw);
    }
    thread_ = std::thread([this] {
      uint8_t buf[512];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        const std::vector<uint8_t> reply = answer_(buf, static_cast<size_t>(n));
        if (!reply.empty() && write(master_, reply.data(), reply.size()) < 0) continue;
      }
    });
  }
  ~PtyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (keeper_ >= 0) close(keeper_);
    if (master_ >= 0) close(master_);
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;
  const std::string& Path() const { return path_; }

 private:
  Answer answer_;
  int master_ = -1;
  int keeper_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace q9::test
