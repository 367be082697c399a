// A body read on a thread of its own while the caller works on what came before: for a long
// answer, the copy out of the socket and the work on the bytes then overlap in place of adding
// up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/errors/error.h"
#include "platform/http/http.h"
#include "platform/memory/room.h"

namespace kivo::utils {

// Reads `source` into a small ring of blocks, so that memory stays bounded however long the
// body is. The caller takes the blocks in the order they were read; an error of the source
// comes after every byte read before it, with its own message. The source is touched only by
// the reading thread from construction until Stop (or destruction) has joined it, so the
// caller must not use it, nor whatever it reads from, in between. A caller that stops before
// the end does not wait for a silent server: the read under way is ended by `interrupt` (see
// http::BodyInterrupter).
class ReadAhead : public http::Reader {
 public:
  static constexpr size_t kBlocks = 4;
  static constexpr size_t kBlockSize = 256 * 1024;

  ReadAhead(http::Reader& source, std::function<void()> interrupt, size_t blocks = kBlocks,
            size_t block_size = kBlockSize);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next bytes read, empty at the end of the body. The view stays valid until the next
  // call of Next, Read or Stop.
  Expected<std::string_view> Next();
  // The same bytes copied out, for callers that want a plain reader.
  Expected<size_t> Read(char* buf, size_t n) override;
  // Ends the reading and waits for the thread: a read under way is ended, or ends first where
  // the source cannot be interrupted; nothing more is read after it. Idempotent.
  void Stop();

 private:
  void Run();
  // Hands the block the caller holds back to the reading thread.
  void Release(std::unique_lock<std::mutex>& lock);
  // Whether half the ring, at least, is free to be read into; under mu_.
  bool HalfFree() const { return count_ + blocks_ / 2 <= blocks_; }

  http::Reader& source_;
  std::function<void()> interrupt_;
  const size_t blocks_;
  const size_t block_size_;
  memory::Room data_;  // the blocks, one after another
  std::unique_ptr<size_t[]> sizes_;

  std::mutex mu_;
  std::condition_variable filled_cv_;
  std::condition_variable room_cv_;
  size_t head_ = 0;           // the next block the caller takes
  size_t count_ = 0;          // blocks read and not yet given back, the one the caller holds included
  bool held_ = false;         // whether the caller holds the block at head_
  bool room_wanted_ = false;  // the reading thread waits for room
  bool data_wanted_ = false;  // the caller waits for a block
  bool ended_ = false;
  bool stop_ = false;
  Error error_;
  bool failed_ = false;

  std::string_view rest_;  // what Read has not yet copied out of the held block
  std::thread thread_;
};

// Bytes already taken off a body, then what is left of it (from the ring of a ReadAhead that
// reads it, for one).
class HeldThenRest : public http::Reader {
 public:
  HeldThenRest(std::string_view held, http::Reader& rest) : held_(held), rest_(rest) {}
  Expected<size_t> Read(char* buf, size_t n) override;
  http::Reader& rest() { return rest_; }

 private:
  std::string_view held_;
  http::Reader& rest_;
};

// A body's bytes piece by piece: the first `ahead_past` bytes are read here, into a buffer of
// `buffer_size`, and the rest through a ReadAhead, so that a short answer never pays for the
// thread. A body whose read under way cannot be ended from another thread (one under a
// progress bar, or with a cancel token of its caller's) is read here to its end, as a short
// one is: a caller that stops early would otherwise wait for a silent server. A body read
// ahead already (a ReadAhead, or one after bytes held) gets no second thread, which would
// only copy the ring's blocks into another ring. Destruction (or Stop) joins the thread.
class BodyPieces {
 public:
  static constexpr uint64_t kAheadPast = uint64_t{1} << 20;

  explicit BodyPieces(http::Reader& body, size_t buffer_size, uint64_t ahead_past = kAheadPast)
      : body_(body), buffer_size_(buffer_size), ahead_past_(ahead_past) {}

  // The next bytes, empty at the end of the body; the view stays valid until the next call.
  Expected<std::string_view> Next();
  // What is left of the body, as a reader: the ring's blocks once the thread runs.
  http::Reader& Rest() { return ahead_ ? static_cast<http::Reader&>(*ahead_) : body_; }
  void Stop() {
    if (ahead_) ahead_->Stop();
  }

 private:
  http::Reader& body_;
  const size_t buffer_size_;
  uint64_t ahead_past_;
  uint64_t taken_ = 0;
  std::unique_ptr<char[]> buffer_;  // made when first read into, not zeroed: it is read into
  std::optional<ReadAhead> ahead_;
};

// Reads `body` into `held` until the body ends (true) or `held` holds more than `whole` bytes
// (false), reading straight into held's room in blocks of up to `block` bytes. Room for one
// block is made first and, once a second block is needed, room for `whole` and a block, so
// that what was read is not copied again as it grows.
Expected<bool> ReadHeld(http::Reader& body, std::string& held, size_t whole, size_t block);

}  // namespace kivo::utils
