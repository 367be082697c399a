// A loopback HTTP server for answers that the scriptable server cannot give: answers without
// end, answers that never come, bodies that stall, and requests read slowly or only counted.
// Each connection carries one exchange: the server reads the request head and hands the
// connection to the test's answer, which reads the body and writes what it likes until the
// client goes away or the server stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivo::fakes {

class StreamServer {
 public:
  class Peer {
   public:
    // The request line and header fields, as received (up to the blank line).
    const std::string& head() const { return head_; }
    // The request body (its Content-Length), read in pieces as they come; false when the
    // client went away first.
    bool ReadBody(const std::function<void(std::string_view)>& take, size_t piece = 64 * 1024);
    // Writes all of bytes; false once the client has gone or the server stops.
    bool Send(std::string_view bytes);
    // Waits for d; false when the server stops meanwhile.
    bool Wait(std::chrono::milliseconds d);
    // Waits, sending nothing, until the client closes the connection; false when the server
    // stops first.
    bool WaitForClose();
    // 1 for the first connection, 2 for the next...
    int number() const { return number_; }

   private:
    friend class StreamServer;
    StreamServer* server_ = nullptr;
    int fd_ = -1;
    int number_ = 0;
    std::string head_;
    std::string ahead_;  // body bytes read along with the head
  };
  using Answer = std::function<void(Peer&)>;

  explicit StreamServer(Answer answer);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // "http://127.0.0.1:port".
  std::string base_url() const;
  // Connections accepted so far.
  int connections() const;
  // Closes the listener and every connection, and waits for the answers to return.
  void Stop();

 private:
  void Serve(int fd, int number);

  Answer answer_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  int accepted_ = 0;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace kivo::fakes
