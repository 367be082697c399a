// The read-ahead ring: bytes in their order whatever the sizes the source gives them in, the
// source's error after every byte before it, and a stop that neither hangs on a source that
// waits nor lets the source be read after it. Also run under ThreadSanitizer.
#include "internal/utils/read_ahead.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace kivo::utils {
namespace {

// Gives `text` in pieces of changing sizes, then fails with `error` (or ends, when empty).
class Pieces : public http::Reader {
 public:
  Pieces(std::string text, std::string error) : text_(std::move(text)), error_(std::move(error)) {}
  Expected<size_t> Read(char* buf, size_t n) override {
    if (at_ == text_.size()) {
      if (error_.empty()) return size_t{0};
      return errors::Fail(error_);
    }
    step_ = step_ * 7 % 9973 + 1;
    const size_t k = std::min({n, text_.size() - at_, step_});
    text_.copy(buf, k, at_);
    at_ += k;
    return k;
  }

 private:
  std::string text_, error_;
  size_t at_ = 0;
  size_t step_ = 1;
};

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 31 + i / 977) % 26);
  return s;
}

TEST(ReadAhead, GivesTheBytesInOrderAndTheSourcesErrorAfterThem) {
  const std::string text = Pattern(300000);
  // A ring of more than three blocks waits, once full, until half of it is free again.
  for (const size_t blocks : {2, 3, 4, 7}) {
    for (const std::string error : {"", "unexpected EOF"}) {
      for (const bool by_read : {false, true}) {
        Pieces source(text, error);
        ReadAhead ahead(
            source, [] {}, blocks, 4096);
        std::string got;
        Status end;
        for (;;) {
          if (by_read) {
            char buf[1500];
            auto n = ahead.Read(buf, sizeof buf);
            if (!n) {
              end = std::unexpected(n.error());
              break;
            }
            if (*n == 0) break;
            got.append(buf, *n);
          } else {
            auto piece = ahead.Next();
            if (!piece) {
              end = std::unexpected(piece.error());
              break;
            }
            if (piece->empty()) break;
            EXPECT_LE(piece->size(), 4096u);
            got.append(*piece);
          }
        }
        EXPECT_EQ(got, text) << "error " << error << ", by read " << by_read << ", blocks " << blocks;
        if (error.empty()) {
          EXPECT_TRUE(end.has_value());
        } else {
          ASSERT_FALSE(end.has_value());
          EXPECT_EQ(end.error().message(), error);
        }
      }
    }
  }
}

// Gives one block, then waits until it is interrupted; counts the reads that start after that.
class Stalling : public http::Reader {
 public:
  Expected<size_t> Read(char* buf, size_t n) override {
    std::unique_lock lock(mu_);
    if (interrupted_) {
      ++after_;
      return errors::Fail("read after the interrupt");
    }
    if (!gave_) {
      gave_ = true;
      const size_t k = std::min<size_t>(n, 10);
      std::fill(buf, buf + k, 'x');
      return k;
    }
    cv_.wait(lock, [&] { return interrupted_; });
    return errors::Fail("interrupted");
  }
  void Interrupt() {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }
  int after() {
    std::lock_guard lock(mu_);
    return after_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool gave_ = false;
  bool interrupted_ = false;
  int after_ = 0;
};

TEST(ReadAhead, AStopEndsTheReadUnderWayAndNothingIsReadAfterIt) {
  for (const bool by_destruction : {false, true}) {
    Stalling source;
    {
      ReadAhead ahead(
          source, [&] { source.Interrupt(); }, 2, 64);
      auto first = ahead.Next();
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(*first, std::string(10, 'x'));
      // The reading thread now waits in the source for bytes that never come.
      if (!by_destruction) {
        ahead.Stop();
        ahead.Stop();
      }
    }
    EXPECT_EQ(source.after(), 0) << "by destruction " << by_destruction;
  }
}

TEST(ReadAhead, AStopWithTheRingFullEndsTheThread) {
  // An endless source: the thread fills the ring and waits for room, which the caller gives
  // back for a while and then no more.
  class Endless : public http::Reader {
   public:
    Expected<size_t> Read(char* buf, size_t n) override {
      std::fill(buf, buf + n, 'y');
      return n;
    }
  } source;
  // A ring of four waits for two blocks to be given back: the blocks taken past the first ring
  // come only once the thread has been woken for them.
  for (const size_t blocks : {2, 4}) {
    ReadAhead ahead(
        source, [] {}, blocks, 128);
    for (size_t i = 0; i < 2 * blocks + 1; ++i) {
      auto piece = ahead.Next();
      ASSERT_TRUE(piece.has_value());
      EXPECT_EQ(*piece, std::string(128, 'y')) << "blocks " << blocks << ", piece " << i;
    }
    ahead.Stop();
  }
}

}  // namespace
}  // namespace kivo::utils
