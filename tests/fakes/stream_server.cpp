/*
 * Accepts loopback connections on one thread and gives each its own thread, which reads up to the
 * blank line and then runs the test's answer on a Peer. The Peer works on the raw socket, so the
 * answer decides the pace and the bytes. Stop sets a flag under the mutex, shuts the sockets down
 * to wake blocked calls, and joins the threads; an answer must therefore return once its Peer
 * calls report false.
 */
#include "tests/fakes/stream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kivo::fakes {
namespace {

// The value of Content-Length in a request head, 0 without one.
uint64_t ContentLength(const std::string& head) {
  // Lowering the case keeps every offset, so a position found here also holds in head.
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the searched text, line break included; strtoull skips the blanks before
  // the number and stops at the line's end.
  return std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

StreamServer::StreamServer(Answer answer) : answer_(std::move(answer)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("stream server: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mu_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) close(fd);
        // An interrupted accept or a connection aborted early is retried; other errors end the
        // loop.
        if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
        continue;
      }
      open_.push_back(fd);
      int number = ++accepted_;
      threads_.emplace_back([this, fd, number] { Serve(fd, number); });
    }
  });
}

StreamServer::~StreamServer() { Stop(); }

std::string StreamServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

int StreamServer::connections() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

void StreamServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  // Joined before the listening descriptor is closed and the thread list taken, so neither is
  // still in use by the acceptor.
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void StreamServer::Serve(int fd, int number) {
  Peer peer;
  peer.server_ = this;
  peer.fd_ = fd;
  peer.number_ = number;
  std::string got;
  char buf[16384];
  size_t end;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  if (end != std::string::npos) {
    // The head keeps the line break of its last field and loses the blank line; what follows
    // belongs to the body.
    peer.head_ = got.substr(0, end + 2);
    peer.ahead_ = got.substr(end + 4);
    answer_(peer);
  }
  std::lock_guard lock(mu_);
  // Unlisted and closed under one lock, so Stop cannot shut down a descriptor number already
  // reused.
  std::erase(open_, fd);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

bool StreamServer::Peer::ReadBody(const std::function<void(std::string_view)>& take, size_t piece) {
  uint64_t left = ContentLength(head_);
  std::string first = std::move(ahead_);
  ahead_.clear();
  if (!first.empty()) {
    // Bytes beyond the declared length are dropped: with a length of 5 and 8 bytes ahead, 5 are
    // passed on.
    first.resize(std::min<uint64_t>(first.size(), left));
    take(first);
    left -= first.size();
  }
  std::vector<char> buf(piece);
  while (left > 0) {
    ssize_t n = recv(fd_, buf.data(), std::min<uint64_t>(buf.size(), left), 0);
    if (n <= 0) return false;
    take(std::string_view(buf.data(), static_cast<size_t>(n)));
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

bool StreamServer::Peer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool StreamServer::Peer::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(server_->mu_);
  return !server_->stopped_cv_.wait_for(lock, d, [this] { return server_->stopping_; });
}

bool StreamServer::Peer::WaitForClose() {
  for (;;) {
    {
      std::lock_guard lock(server_->mu_);
      if (server_->stopping_) return false;
    }
    // The wait is bounded only so that a stop of the server is seen.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char byte;
    const ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
    // Zero means the client closed in order, other errors a broken connection; a received byte is
    // discarded and the wait goes on.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
}

}  // namespace kivo::fakes
