// What the harnesses share: a configuration folder of their own, removed when the process ends,
// and a server on 127.0.0.1 that plays a peer's bytes to the client under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kivo::fuzz {

// Makes a temporary home folder for the process (KIVO_CLI_USER_HOME_DIR), removed at exit, and
// gives its path. What the program writes into its configuration folder stays in it.
inline const std::string& TemporaryHome() {
  // The name outlives every static object: the folder is removed after they are gone.
  static char name[64];
  static const std::string home = [] {
    // A run that ends on a finding leaves its folder: the folders of processes that are gone
    // are removed first.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
      const std::string base = e.path().filename().string();
      int pid = 0;
      if (std::sscanf(base.c_str(), "kivo-fuzz-home-%d-", &pid) == 1 && pid > 0 && kill(pid, 0) != 0 &&
          errno == ESRCH) {
        std::filesystem::remove_all(e.path(), ec);
      }
    }
    std::snprintf(name, sizeof name, "/tmp/kivo-fuzz-home-%d-XXXXXX", static_cast<int>(getpid()));
    if (!mkdtemp(name)) std::abort();
    setenv("KIVO_CLI_USER_HOME_DIR", name, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(name, ec);
    });
    return std::string(name);
  }();
  return home;
}

// A listening socket on 127.0.0.1 and one thread of its own that serves the connections made to
// it, one at a time, each with the function given to Serve before it was made.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
    std::thread([this] { Loop(); }).detach();
  }
  int port() const { return port_; }

  // Has the next connection served by `serve`, which gets its descriptor; the connection is then
  // half-closed and drained before it is closed, so that the client reads every byte sent (a
  // close with unread input would reset the connection). Wait for the serving to end with
  // Served.
  void Serve(std::function<void(int fd)> serve) {
    std::lock_guard lock(mu_);
    serve_ = std::move(serve);
    served_ = false;
  }
  // Waits until the connection given to Serve has been served, or for two seconds when none
  // was made; a connection made later is served by nothing.
  void Served() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(2), [&] { return serving_ || served_; });
    cv_.wait(lock, [&] { return !serving_; });
    serve_ = nullptr;
  }

  // Reads a request head (through the blank line) from fd; "" when the peer stops first.
  static std::string ReadHead(int fd) {
    std::string head;
    char c;
    while (head.size() < 65536 && read(fd, &c, 1) == 1) {
      head.push_back(c);
      if (head.ends_with("\r\n\r\n")) return head;
    }
    return "";
  }
  static void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  void Loop() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{2, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      std::function<void(int)> serve;
      {
        std::lock_guard lock(mu_);
        serve = std::move(serve_);
        serve_ = nullptr;
        serving_ = static_cast<bool>(serve);
      }
      cv_.notify_all();
      if (serve) serve(c);
      shutdown(c, SHUT_WR);
      char buf[4096];
      while (read(c, buf, sizeof buf) > 0) {
      }
      close(c);
      {
        std::lock_guard lock(mu_);
        served_ = served_ || serving_;
        serving_ = false;
      }
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void(int)> serve_;
  bool serving_ = false;
  bool served_ = false;
};

}  // namespace kivo::fuzz
