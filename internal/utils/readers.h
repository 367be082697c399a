// Request-body readers shared by the invoker, the REST caller and the traffic log: bodies of a
// known kind (bytes, buffer, file, stream), their size where it can be told before sending,
// replay for retries, and readers that pair a body with closers or copy what passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/http.h"

namespace kivo::utils {

// A reader that can be closed. Close is idempotent for every reader of this file.
class ReadCloser : public http::Reader {
 public:
  virtual Status Close() { return {}; }
  // The name of the reader's kind, for messages that name a type.
  virtual std::string TypeName() const = 0;
};

// An in-memory byte reader: its size is its whole length, however much has been read.
class BytesReader : public ReadCloser {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  Expected<size_t> Read(char* buf, size_t n) override;
  std::string TypeName() const override { return "*bytes.Reader"; }
  const std::string& data() const { return data_; }
  size_t offset() const { return pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// An in-memory buffer: its size is the number of unread bytes.
class BufferReader : public ReadCloser {
 public:
  explicit BufferReader(std::string data) : data_(std::move(data)) {}
  Expected<size_t> Read(char* buf, size_t n) override;
  std::string TypeName() const override { return "*bytes.Buffer"; }
  std::string_view Unread() const { return std::string_view(data_).substr(pos_); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// An opened file (or standard input as fd 0). Close closes the descriptor when it owns it.
class FileReader : public ReadCloser {
 public:
  static Expected<std::shared_ptr<FileReader>> Open(const std::string& path);
  // Wraps a descriptor; owned ones are closed by Close.
  FileReader(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
  ~FileReader() override;
  Expected<size_t> Read(char* buf, size_t n) override;
  Status Close() override;
  std::string TypeName() const override { return "*os.File"; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  bool IsStdin() const { return fd_ == 0; }
  // Moves the read position to the start.
  Status Rewind();

 private:
  int fd_;
  std::string name_;
  bool owned_;
  bool closed_ = false;
};

// Any other stream of bytes (a pipe, a socket): size unknown.
class StreamReader : public ReadCloser {
 public:
  explicit StreamReader(std::shared_ptr<http::Reader> inner, std::string type_name = "io.Reader")
      : inner_(std::move(inner)), type_(std::move(type_name)) {}
  Expected<size_t> Read(char* buf, size_t n) override { return inner_->Read(buf, n); }
  std::string TypeName() const override { return type_; }

 private:
  std::shared_ptr<http::Reader> inner_;
  std::string type_;
};

// A reader whose closing does nothing; GetSize looks inside it.
class NopCloser : public ReadCloser {
 public:
  explicit NopCloser(std::shared_ptr<http::Reader> r) : r_(std::move(r)) {}
  Expected<size_t> Read(char* buf, size_t n) override { return r_->Read(buf, n); }
  std::string TypeName() const override { return "utils.nopCloser"; }
  const std::shared_ptr<http::Reader>& inner() const { return r_; }

 private:
  std::shared_ptr<http::Reader> r_;
};

// Reads r and copies every byte read into w as it passes; closing closes c.
class TeeReader : public ReadCloser {
 public:
  TeeReader(std::shared_ptr<ReadCloser> rc, std::function<void(std::string_view)> w)
      : rc_(std::move(rc)), w_(std::move(w)) {}
  Expected<size_t> Read(char* buf, size_t n) override;
  Status Close() override { return rc_->Close(); }
  std::string TypeName() const override { return "utils.teeReadCloser"; }
  const std::shared_ptr<ReadCloser>& closer() const { return rc_; }

 private:
  std::shared_ptr<ReadCloser> rc_;
  std::function<void(std::string_view)> w_;
};

// Reads the readers one after the other; closing closes them all in order.
class MultiReader : public ReadCloser {
 public:
  explicit MultiReader(std::vector<std::shared_ptr<ReadCloser>> rcs) : rcs_(std::move(rcs)) {}
  Expected<size_t> Read(char* buf, size_t n) override;
  // "failed to close: (0 T): message, ..." for the closers that failed.
  Status Close() override;
  std::string TypeName() const override { return "utils.multiReadCloser"; }

 private:
  std::vector<std::shared_ptr<ReadCloser>> rcs_;
  size_t next_ = 0;
};

// The size of a body in bytes, or -1 when it cannot be told before reading it.
int64_t GetSize(const std::shared_ptr<http::Reader>& r);

// True for an absent body.
bool IsNilReader(const std::shared_ptr<http::Reader>& r);

std::shared_ptr<ReadCloser> ToReadCloser(std::shared_ptr<http::Reader> r);
std::shared_ptr<ReadCloser> MultiReadCloser(std::vector<std::shared_ptr<ReadCloser>> rcs);
std::shared_ptr<ReadCloser> TeeReadCloser(std::shared_ptr<ReadCloser> rc,
                                          std::function<void(std::string_view)> w);

// A body for a first attempt and a replay that gives the body from its start again, as often as
// asked. Buffers replay the bytes they held unread; regular files seek back to their start;
// anything else is read into memory first (once), so every attempt sends the same bytes with
// the same known length.
struct Playback {
  std::shared_ptr<http::Reader> first;
  std::function<Expected<std::shared_ptr<http::Reader>>()> replay;
  int64_t size = -1;  // the length every attempt sends, -1 when unknown
};
Expected<Playback> ReaderWithPlayback(const std::shared_ptr<http::Reader>& r);

// A request body that every attempt (the caller's retries, a redirect's, the HTTP layer's own
// resend) reads from its start through the playback's replay; its length is the playback's.
std::shared_ptr<const http::BodySource> NewPlaybackBody(Playback p);

}  // namespace kivo::utils
