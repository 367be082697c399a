#include "internal/utils/read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/http/interrupt.h"

namespace kivo::utils {

namespace {
// The body under the bytes held ahead of it.
http::Reader& Underneath(http::Reader& body) {
  auto* held = dynamic_cast<HeldThenRest*>(&body);
  return held != nullptr ? Underneath(held->rest()) : body;
}
}  // namespace

ReadAhead::ReadAhead(http::Reader& source, std::function<void()> interrupt, size_t blocks, size_t block_size)
    : source_(source),
      interrupt_(std::move(interrupt)),
      blocks_(std::max<size_t>(blocks, 2)),
      block_size_(std::max<size_t>(block_size, 1)),
      data_(blocks_ * block_size_, true),
      sizes_(new size_t[blocks_]()) {
  thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Stop() {
  bool reading;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    reading = !ended_;
  }
  // A caller that stops before the end of the body does not wait for the rest of it.
  if (reading && interrupt_ && thread_.joinable()) interrupt_();
  room_cv_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  ended_ = true;
}

void ReadAhead::Run() {
  size_t tail = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (count_ == blocks_) {
        // The ring is full: the thread waits until the caller has given back half of it, so
        // that a wake-up, which costs both threads a call to the system, comes once for
        // several blocks in place of once for each.
        room_wanted_ = true;
        room_cv_.wait(lock, [&] { return stop_ || HalfFree(); });
        room_wanted_ = false;
      }
      if (stop_) return;
    }
    // The block at tail is not the caller's until it is counted, so it is filled unlocked.
    char* block = data_.data() + tail * block_size_;
    auto n = source_.Read(block, block_size_);
    bool wanted;
    {
      std::lock_guard lock(mu_);
      if (!n) {
        error_ = n.error();
        failed_ = true;
        ended_ = true;
      } else if (*n == 0) {
        ended_ = true;
      } else {
        sizes_[tail] = *n;
        ++count_;
      }
      wanted = data_wanted_;
    }
    // Only a caller that waits is woken.
    if (wanted) filled_cv_.notify_one();
    if (!n || *n == 0) return;
    tail = (tail + 1) % blocks_;
  }
}

void ReadAhead::Release(std::unique_lock<std::mutex>& lock) {
  if (!held_) return;
  held_ = false;
  head_ = (head_ + 1) % blocks_;
  --count_;
  // The reading thread waits for half the ring (Run).
  if (!room_wanted_ || !HalfFree()) return;
  lock.unlock();
  room_cv_.notify_one();
  lock.lock();
}

Expected<std::string_view> ReadAhead::Next() {
  rest_ = {};
  std::unique_lock lock(mu_);
  Release(lock);
  if (count_ == 0 && !ended_) {
    data_wanted_ = true;
    filled_cv_.wait(lock, [&] { return count_ > 0 || ended_; });
    data_wanted_ = false;
  }
  if (count_ > 0) {
    held_ = true;
    return std::string_view(data_.data() + head_ * block_size_, sizes_[head_]);
  }
  if (failed_) return std::unexpected(error_);
  return std::string_view();
}

Expected<size_t> ReadAhead::Read(char* buf, size_t n) {
  if (n == 0) return 0;
  if (rest_.empty()) {
    auto next = Next();
    if (!next) return std::unexpected(next.error());
    rest_ = *next;
    if (rest_.empty()) return 0;
  }
  const size_t k = std::min(n, rest_.size());
  std::memcpy(buf, rest_.data(), k);
  rest_.remove_prefix(k);
  return k;
}

Expected<size_t> HeldThenRest::Read(char* buf, size_t n) {
  if (held_.empty()) return rest_.Read(buf, n);
  const size_t k = std::min(n, held_.size());
  std::memcpy(buf, held_.data(), k);
  held_.remove_prefix(k);
  return k;
}

Expected<std::string_view> BodyPieces::Next() {
  if (ahead_) return ahead_->Next();
  if (taken_ >= ahead_past_) {
    http::Reader& under = Underneath(body_);
    if (!dynamic_cast<ReadAhead*>(&under)) {
      if (auto interrupt = http::BodyInterrupter(under)) {
        buffer_.reset();
        return ahead_.emplace(body_, std::move(interrupt)).Next();
      }
    }
    ahead_past_ = UINT64_MAX;
  }
  if (!buffer_) buffer_.reset(new char[buffer_size_]);
  auto n = body_.Read(buffer_.get(), buffer_size_);
  if (!n) return std::unexpected(n.error());
  taken_ += *n;
  return std::string_view(buffer_.get(), *n);
}

Expected<bool> ReadHeld(http::Reader& body, std::string& held, size_t whole, size_t block) {
  block = std::max<size_t>(block, 1);
  held.reserve(held.size() + block);
  for (;;) {
    const size_t at = held.size();
    if (held.capacity() - at < block) held.reserve(std::max(whole, at) + block);
    Expected<size_t> n = size_t{0};
    // The room is not cleared: only what the read fills is kept.
    held.resize_and_overwrite(at + block, [&](char* p, size_t) {
      n = body.Read(p + at, block);
      return at + (n ? *n : 0);
    });
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return true;
    if (held.size() > whole) return false;
  }
}

}  // namespace kivo::utils
