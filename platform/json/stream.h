// Re-indenting JSON text that arrives in pieces (a response body read from the network), with
// memory bounded whatever the size of the text. The output is byte for byte what Indent gives
// for the whole text, and so are the errors.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::json {

class StreamIndenter {
 public:
  using Sink = std::function<Status(std::string_view)>;

  // Output goes to `sink` in pieces. Up to `hold` bytes of output are kept back until the text
  // ends, so that a short text that turns out to be invalid has written nothing.
  StreamIndenter(Sink sink, std::string_view prefix, std::string_view indent, size_t hold = kDefaultHold);

  // Writes only what lies inside a top-level array: no brackets, no line break before the
  // first element and nothing after the closing bracket, so that the elements of several
  // arrays can be joined into one list. Call before the first Write.
  void ElementsOnly() { elements_only_ = true; }

  // The next piece of the text. An error (the same as Indent's) ends the indenting.
  Status Write(std::string_view piece);
  // The end of the text: an error when the value is incomplete; else the rest of the output
  // is handed over.
  Status Close();

  // Whether any output has reached the sink.
  bool flushed() const { return flushed_; }

  static constexpr size_t kDefaultHold = 1 << 20;

 private:
  enum class State : unsigned char {
    kValue,     // a value is expected
    kFirst,     // just after { or [: the close or the first member
    kKey,       // after "," in an object: a key
    kColon,     // after a key
    kAfter,     // after a value
    kTrailing,  // after the top-level value
    kString,
    kEscape,
    kUnicode,
    kNeg,       // after "-"
    kZero,      // a leading 0
    kInt,
    kDot,       // after "."
    kFrac,
    kExpE,      // after "e"
    kExpSign,   // after the exponent's sign
    kExp,
    kLiteral,   // true, false, null
  };

  Status Byte(unsigned char c);
  Status BeginValue(unsigned char c);
  void ValueStart();
  void Newline();
  void End(char c);
  void Emit(char c) {
    if (!quiet_) out_.push_back(c);
  }
  void Emit(std::string_view s) {
    if (!quiet_) out_.append(s);
  }
  Status Fail(unsigned char c, std::string_view context);
  Status Flush(bool all);

  Sink sink_;
  std::string prefix_, indent_;
  size_t hold_;
  bool elements_only_ = false;
  bool flushed_ = false;
  bool failed_ = false;

  State state_ = State::kValue;
  std::vector<char> stack_;
  bool need_indent_ = false;
  size_t depth_ = 0;
  bool string_is_key_ = false;
  int hex_left_ = 0;
  std::string_view literal_;
  size_t literal_pos_ = 0;
  // Set while the bytes belong to the brackets or trailing space that ElementsOnly drops.
  bool quiet_ = false;
  std::string out_;
};

}  // namespace kivo::json
