// Real servers that tests start on a free loopback port: a child process per peer, stopped by
// the destructor.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivo::net::testing {

inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class Peer {
 public:
  // Runs argv and waits until it says that it listens on port: `ready` appears in what it
  // writes to its standard output, or in the file `log` when one is named (the peer writes its
  // log there instead). False when the peer ends first or says nothing of the kind within `wait`
  // (a peer that reads a large input before it listens is given longer).
  bool Start(std::vector<std::string> argv, int port, std::string_view ready, const std::string& log = "",
             std::chrono::seconds wait = std::chrono::seconds(10)) {
    port_ = port;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (pid_ < 0) return false;
    int watch = -1;
    if (!log.empty()) {
      // Watching the folder, not the file: the file appears only once the peer writes it.
      watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      inotify_add_watch(watch, std::filesystem::path(log).parent_path().c_str(), IN_CREATE | IN_MODIFY);
    }
    std::string said;
    auto told = [&] {
      if (log.empty()) return said.find(ready) != std::string::npos;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text.find(ready) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool ended = false;
    while (!told() && !ended) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2] = {{out_, POLLIN, 0}, {watch, POLLIN, 0}};
      if (poll(fds, watch >= 0 ? 2 : 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
      if (fds[0].revents) {
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0) said.append(buf, static_cast<size_t>(n));
        if (n == 0) ended = true;  // the peer has gone, and its output with it
      }
      if (watch >= 0 && fds[1].revents) {
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
      }
    }
    if (watch >= 0) close(watch);
    if (!told()) return false;
    // What the peer writes from now on is read and dropped, so that it never waits on a full pipe.
    drain_ = std::thread([fd = out_] {
      char buf[4096];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
    return true;
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) close(out_);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread drain_;
};

}  // namespace kivo::net::testing
