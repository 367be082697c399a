// The token reading that the description readers share: plain well-formed JSON only. Each
// routine reads one token at the cursor and says false for anything it is not sure of
// (malformed text, a number out of range, bytes that are not UTF-8), so that the caller can
// leave the text to the full parser, whose result and messages are then the ones given.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/scan.h"

namespace kivo::spec::detail {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

 protected:
  void Ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // The JSON number grammar exactly, as a double (whole numbers of 64 bits read as integers
  // first, as the full parser reads them; everything else through the correctly rounded
  // conversion).
  bool Number(double& out) {
    const char* start = p_;
    auto digits = [&] {
      const char* d = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > d;
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      integral = false;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integral = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    if (integral) {
      std::int64_t i = 0;
      auto r = std::from_chars(start, p_, i);
      if (r.ec == std::errc() && r.ptr == p_) {
        out = static_cast<double>(i);
        return true;
      }
      std::uint64_t u = 0;
      r = std::from_chars(start, p_, u);
      if (r.ec == std::errc() && r.ptr == p_) {
        out = static_cast<double>(u);
        return true;
      }
    }
    auto r = std::from_chars(start, p_, out);
    return r.ec == std::errc() && r.ptr == p_ && std::isfinite(out);
  }

  // A string token at the cursor (its opening quote), decoded onto out; only checked when out
  // is null.
  bool String(std::string* out) {
    ++p_;
    while (true) {
      const char* run = p_;
      while (p_ < end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (out) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = json::detail::ValidRuneLength(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (n == 0) return false;
        if (out) out->append(p_, n);
        p_ += n;
        continue;
      }
      if (out) {
        if (!json::detail::AppendEscape(p_, end_, *out, false)) return false;
      } else {
        scratch_.clear();
        if (!json::detail::AppendEscape(p_, end_, scratch_, false)) return false;
      }
    }
  }

  // A string token as a view: into the text when it holds no escape, else decoded into
  // `storage`.
  bool StringView(std::string& storage, std::string_view& out) {
    const char* start = p_ + 1;
    const char* q = start;
    while (q < end_) {
      const unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++q;
    }
    if (q < end_ && *q == '"') {
      out = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    storage.clear();
    if (!String(&storage)) return false;
    out = storage;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;

 private:
  std::string scratch_;
};

}  // namespace kivo::spec::detail
