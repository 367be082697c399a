// The writer of an output file named by the user (a generated command's --output-file and
// raw's --output-file). A name is treated as the user means it:
// - a target that exists and is not a regular file (a device, a FIFO, a socket, /dev/stdout on a
//   pipe) is opened and written in place, never removed or replaced;
// - a symbolic link is followed and its target written;
// - a regular file is written through a temporary file in its own folder that is renamed over
//   it on success, keeping the file's mode (a new file gets 0666 less the umask);
// - nothing is opened before the first byte, so a run that fails before any output leaves the
//   target untouched, and a failed run never leaves a file it created behind.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::output {

class FileWriter {
 public:
  explicit FileWriter(std::string path);
  // A writer neither committed nor aborted is aborted.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Opens the target at the first byte.
  Status Write(std::string_view bytes);
  // The run succeeded: a regular file's temporary replaces it; a target written in place is
  // closed. Without any byte written nothing changes.
  Status Commit();
  // The run failed: a temporary is removed, a target written in place is only closed.
  Status Abort();

  bool wrote() const { return fd_ >= 0 || done_wrote_; }
  const std::string& path() const { return path_; }
  // The first error Write met (for writers behind a stream, which only sees a failure bit).
  const Error& error() const { return error_; }

 private:
  Status Open();

  std::string path_;
  std::string target_;  // the resolved file the bytes are for
  std::string temp_;    // the temporary beside target_, empty when writing in place
  int fd_ = -1;
  bool done_ = false;
  bool done_wrote_ = false;
  Error error_;
};

// An output stream over a FileWriter, for writers that take a stream.
class FileStream : public std::ostream {
 public:
  explicit FileStream(FileWriter& writer);

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(FileWriter& w) : w_(w) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    FileWriter& w_;
  };
  Buf buf_;
};

}  // namespace kivo::output
