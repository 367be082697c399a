// The writer of an output file named by the user (a generated command's --output-file and
// raw's --output-file). A name is treated as the user means it:
// - a target that exists and is not a regular file (a device, a FIFO, a socket, /dev/stdout on a
//   pipe) is opened and written in place, never removed or replaced;
// - a symbolic link is followed and its target written;
// - a regular file is written through the one file writer (platform/fs): a temporary file in
//   its own folder, removed if a signal ends the run, renamed over it on success, keeping the
//   file's mode (a new file gets 0666 less the umask);
// - nothing is opened before the first byte, so a run that fails before any output leaves the
//   target untouched, and a failed run never leaves a file it created behind; a run that
//   succeeds leaves the file holding what it got, nothing included.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/fs/fs.h"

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
  // closed. Without any byte written a regular file is created or emptied; a device or FIFO
  // is left alone.
  Status Commit();
  // The run failed: a temporary is removed, a target written in place is only closed.
  Status Abort();

  const std::string& path() const { return path_; }
  // The first error Write met (for writers behind a stream, which only sees a failure bit).
  const Error& error() const { return error_; }

 private:
  Status Open();
  // An error of the file writer reworded to name the user's path, not the temporary's.
  Error Named(const Error& e) const;

  std::string path_;
  std::optional<fs::PendingFile> file_;  // a regular file's new content
  int fd_ = -1;                          // a special file written in place
  bool done_ = false;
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
