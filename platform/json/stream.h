// Re-indenting JSON text that arrives in pieces (a response body read from the network), with
// memory bounded whatever the size of the text. The output is byte for byte what Indent gives
// for the whole text, and so are the errors.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::json {

class StreamIndenter {
 public:
  using Sink = std::function<Status(std::string_view)>;

  // Output goes to `sink` in pieces. Up to `hold` bytes of output are kept back until the text
  // ends, so that a short text that turns out to be invalid has written nothing.
  StreamIndenter(Sink sink, std::string_view prefix, std::string_view indent, size_t hold = kDefaultHold);

  ~StreamIndenter();
  StreamIndenter(StreamIndenter&&) noexcept;
  StreamIndenter& operator=(StreamIndenter&&) noexcept;

  // Writes only what lies inside a top-level array: no brackets, no line break before the
  // first element and nothing after the closing bracket, so that the elements of several
  // arrays can be joined into one list. Call before the first Write.
  void ElementsOnly();

  // The next piece of the text. An error (the same as Indent's) ends the indenting.
  Status Write(std::string_view piece);
  // The end of the text: an error when the value is incomplete; else the rest of the output
  // is handed over.
  Status Close();

  // Whether any output has reached the sink.
  bool flushed() const;

  static constexpr size_t kDefaultHold = 1 << 20;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::json
