#include "platform/json/stream.h"

#include "platform/json/scan.h"

namespace kivo::json {

namespace {

using detail::IsDigit;
using detail::IsHex;
using detail::IsSpace;

// Output is handed over in pieces of about this size once the held part has gone out.
constexpr size_t kPiece = 64 * 1024;

bool IsPlainStringByte(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20; }

}  // namespace

StreamIndenter::StreamIndenter(Sink sink, std::string_view prefix, std::string_view indent, size_t hold)
    : sink_(std::move(sink)), prefix_(prefix), indent_(indent), hold_(hold) {}

Status StreamIndenter::Fail(unsigned char c, std::string_view context) {
  failed_ = true;
  return std::unexpected(Error("invalid character " + detail::QuoteChar(c) + " " + std::string(context)));
}

void StreamIndenter::Newline() {
  Emit('\n');
  Emit(prefix_);
  for (size_t k = 0; k < depth_; ++k) Emit(indent_);
}

// The line break after { or [ waits for the first value, so that empty containers stay {} and [].
void StreamIndenter::ValueStart() {
  if (!need_indent_) return;
  need_indent_ = false;
  ++depth_;
  if (elements_only_ && stack_.size() == 1) {
    // The first element of the outer array: its indent without the line break before it.
    Emit(prefix_);
    Emit(indent_);
    return;
  }
  Newline();
}

void StreamIndenter::End(char c) {
  stack_.pop_back();
  if (elements_only_ && stack_.empty()) quiet_ = true;
  if (need_indent_) {
    need_indent_ = false;
  } else {
    --depth_;
    Newline();
  }
  Emit(c);
  state_ = State::kAfter;
}

Status StreamIndenter::BeginValue(unsigned char c) {
  switch (c) {
    case '{':
    case '[':
      if (stack_.size() >= detail::kMaxDepth) return Fail(c, "exceeded max depth");
      ValueStart();
      if (elements_only_ && stack_.empty()) {
        quiet_ = true;
        Emit(static_cast<char>(c));
        quiet_ = false;
      } else {
        Emit(static_cast<char>(c));
      }
      stack_.push_back(static_cast<char>(c));
      need_indent_ = true;
      state_ = State::kFirst;
      return {};
    case '"':
      ValueStart();
      Emit('"');
      string_is_key_ = false;
      state_ = State::kString;
      return {};
    case 't':
    case 'f':
    case 'n':
      ValueStart();
      Emit(static_cast<char>(c));
      literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
      literal_pos_ = 1;
      state_ = State::kLiteral;
      return {};
    case '-':
      ValueStart();
      Emit('-');
      state_ = State::kNeg;
      return {};
    default:
      if (!IsDigit(c)) return Fail(c, "looking for beginning of value");
      ValueStart();
      Emit(static_cast<char>(c));
      state_ = c == '0' ? State::kZero : State::kInt;
      return {};
  }
}

Status StreamIndenter::Byte(unsigned char c) {
  for (;;) {
    switch (state_) {
      case State::kValue:
        if (IsSpace(c)) return {};
        return BeginValue(c);
      case State::kFirst:
        if (IsSpace(c)) return {};
        if (c == (stack_.back() == '{' ? '}' : ']')) {
          End(static_cast<char>(c));
          return {};
        }
        if (stack_.back() == '[') return BeginValue(c);
        [[fallthrough]];
      case State::kKey:
        if (IsSpace(c)) return {};
        if (c != '"') return Fail(c, "looking for beginning of object key string");
        ValueStart();
        Emit('"');
        string_is_key_ = true;
        state_ = State::kString;
        return {};
      case State::kColon:
        if (IsSpace(c)) return {};
        if (c != ':') return Fail(c, "after object key");
        Emit(": ");
        state_ = State::kValue;
        return {};
      case State::kAfter: {
        if (stack_.empty()) {
          state_ = State::kTrailing;
          continue;
        }
        if (IsSpace(c)) return {};
        bool object = stack_.back() == '{';
        if (c == ',') {
          Emit(',');
          Newline();
          state_ = object ? State::kKey : State::kValue;
          return {};
        }
        if (c == (object ? '}' : ']')) {
          End(static_cast<char>(c));
          return {};
        }
        return Fail(c, object ? "after object key:value pair" : "after array element");
      }
      case State::kTrailing:
        if (!IsSpace(c)) return Fail(c, "after top-level value");
        Emit(static_cast<char>(c));
        return {};
      case State::kString:
        if (c == '"') {
          Emit('"');
          state_ = string_is_key_ ? State::kColon : State::kAfter;
          return {};
        }
        if (c == '\\') {
          Emit('\\');
          state_ = State::kEscape;
          return {};
        }
        if (c < 0x20) return Fail(c, "in string literal");
        Emit(static_cast<char>(c));
        return {};
      case State::kEscape:
        if (c == 'u') {
          hex_left_ = 4;
          state_ = State::kUnicode;
        } else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
                   c == 't') {
          state_ = State::kString;
        } else {
          return Fail(c, "in string escape code");
        }
        Emit(static_cast<char>(c));
        return {};
      case State::kUnicode:
        if (!IsHex(c)) return Fail(c, "in \\u hexadecimal character escape");
        Emit(static_cast<char>(c));
        if (--hex_left_ == 0) state_ = State::kString;
        return {};
      case State::kNeg:
        if (!IsDigit(c)) return Fail(c, "in numeric literal");
        Emit(static_cast<char>(c));
        state_ = c == '0' ? State::kZero : State::kInt;
        return {};
      case State::kInt:
        if (IsDigit(c)) {
          Emit(static_cast<char>(c));
          return {};
        }
        [[fallthrough]];
      case State::kZero:
        if (c == '.') {
          Emit('.');
          state_ = State::kDot;
          return {};
        }
        [[fallthrough]];
      case State::kFrac:
        if (state_ == State::kFrac && IsDigit(c)) {
          Emit(static_cast<char>(c));
          return {};
        }
        if (c == 'e' || c == 'E') {
          Emit(static_cast<char>(c));
          state_ = State::kExpE;
          return {};
        }
        state_ = State::kAfter;
        continue;
      case State::kDot:
        if (!IsDigit(c)) return Fail(c, "after decimal point in numeric literal");
        Emit(static_cast<char>(c));
        state_ = State::kFrac;
        return {};
      case State::kExpE:
        if (c == '+' || c == '-') {
          Emit(static_cast<char>(c));
          state_ = State::kExpSign;
          return {};
        }
        [[fallthrough]];
      case State::kExpSign:
        if (!IsDigit(c)) return Fail(c, "in exponent of numeric literal");
        Emit(static_cast<char>(c));
        state_ = State::kExp;
        return {};
      case State::kExp:
        if (IsDigit(c)) {
          Emit(static_cast<char>(c));
          return {};
        }
        state_ = State::kAfter;
        continue;
      case State::kLiteral:
        if (c != static_cast<unsigned char>(literal_[literal_pos_])) {
          return Fail(c, "in literal " + std::string(literal_) + " (expecting " +
                             detail::QuoteChar(static_cast<unsigned char>(literal_[literal_pos_])) + ")");
        }
        Emit(static_cast<char>(c));
        if (++literal_pos_ == literal_.size()) state_ = State::kAfter;
        return {};
    }
  }
}

Status StreamIndenter::Flush(bool all) {
  if (out_.empty()) return {};
  if (!all && (out_.size() < kPiece || (!flushed_ && out_.size() < hold_))) return {};
  flushed_ = true;
  Status st = sink_(out_);
  out_.clear();
  if (!st) failed_ = true;
  return st;
}

Status StreamIndenter::Write(std::string_view piece) {
  if (failed_) return std::unexpected(Error("write after a failed JSON text"));
  for (size_t i = 0; i < piece.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(piece[i]);
    if (state_ == State::kString && IsPlainStringByte(c)) {
      // Long runs of string bytes are copied as one.
      size_t j = i + 1;
      while (j < piece.size() && IsPlainStringByte(static_cast<unsigned char>(piece[j]))) ++j;
      Emit(piece.substr(i, j - i));
      i = j - 1;
      continue;
    }
    if (auto st = Byte(c); !st) return st;
    // Deep nesting can make one byte of text many bytes of output.
    if (out_.size() >= kPiece) {
      if (auto st = Flush(false); !st) return st;
    }
  }
  return Flush(false);
}

Status StreamIndenter::Close() {
  if (failed_) return std::unexpected(Error("close after a failed JSON text"));
  // The end of the text reads as a blank inside a number or a literal, as Go's scanner sees it.
  switch (state_) {
    case State::kZero:
    case State::kInt:
    case State::kFrac:
    case State::kExp:
      state_ = State::kAfter;
      break;
    case State::kNeg:
    case State::kDot:
    case State::kExpE:
    case State::kExpSign:
    case State::kLiteral: {
      bool before = quiet_;
      quiet_ = true;
      Status st = Byte(' ');
      quiet_ = before;
      if (!st) return st;
      break;
    }
    default:
      break;
  }
  if (!stack_.empty() || (state_ != State::kAfter && state_ != State::kTrailing)) {
    failed_ = true;
    return std::unexpected(Error("unexpected end of JSON input"));
  }
  return Flush(true);
}

}  // namespace kivo::json
