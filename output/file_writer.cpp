/*
 * Writes an output file either through a pending temporary or straight into a special file,
 * choosing at the first non-empty write. After opening, just one of file_ and fd_ is in use, and
 * Write goes by which. Commit or Abort then ends the writer for good by setting done_, and the
 * destructor aborts if neither was called. FileStream passes a stream's output on to Write.
 */
#include "output/file_writer.h"

#include <cerrno>

#include "platform/console/console.h"
#include "platform/fs/file.h"

namespace kivo::output {

FileWriter::FileWriter(std::string path) : path_(std::move(path)) {}

FileWriter::~FileWriter() {
  if (!done_) (void)Abort();
}

Error FileWriter::Named(const Error& e) const {
  // "op TEMPORARY: reason" becomes "op PATH: reason": the temporary is no name the user knows.
  const std::string& text = e.message();
  // The first word is taken as the operation and the reason is rebuilt from the code, so an error
  // without a code passes unchanged.
  size_t blank = text.find(' ');
  if (e.code() == 0 || blank == std::string::npos) return e;
  return console::OsError(std::string_view(text).substr(0, blank), path_, e.code());
}

Status FileWriter::Open() {
  // A path that cannot be looked up, such as a new file's, also goes on to the pending file.
  if (auto info = fs::Info(path_); info && !info->IsRegular()) {
    // A device, FIFO or socket takes the bytes where it is; there is nothing to replace.
    fs::SysResult<int> fd = fs::Open(path_, fs::kWrite);
    if (!fd) return std::unexpected(console::OsError("open", path_, fd.error()));
    fd_ = *fd;
    return {};
  }
  auto file = fs::PendingFile::Create(path_, {.keep_mode = true});
  if (!file) return std::unexpected(Named(file.error()));
  file_ = std::move(*file);
  return {};
}

Status FileWriter::Write(std::string_view bytes) {
  // Tested before anything else, so an empty write opens nothing and succeeds even after the end.
  if (bytes.empty()) return {};
  if (done_) return std::unexpected(Error("write " + path_ + ": file already closed"));
  if (fd_ < 0 && !file_) {
    if (auto st = Open(); !st) {
      if (!error_) error_ = st.error();
      return st;
    }
  }
  Status st;
  if (file_) {
    st = file_->Write(bytes);
    if (!st) st = std::unexpected(Named(st.error()));
  } else {
    // A write may take only part of the bytes or be interrupted by a signal; the loop goes on with
    // what is left.
    while (!bytes.empty()) {
      fs::SysResult<size_t> k = fs::Write(fd_, bytes.data(), bytes.size());
      if (!k && k.error() == EINTR) continue;
      if (!k) {
        st = std::unexpected(console::OsError("write", path_, k.error()));
        break;
      }
      bytes.remove_prefix(*k);
    }
  }
  if (!st && !error_) error_ = st.error();
  return st;
}

Status FileWriter::Commit() {
  if (done_) return {};
  if (fd_ < 0 && !file_) {
    // Nothing came: the file still takes the (empty) answer. A device or FIFO is left alone, as
    // there is nothing to write to it.
    if (auto info = fs::Info(path_); info && !info->IsRegular()) {
      done_ = true;
      return {};
    }
    if (auto st = Open(); !st) {
      done_ = true;
      return st;
    }
  }
  // Set before the work, so a failed commit is final: a later Commit or Abort, the destructor's
  // included, does nothing.
  done_ = true;
  if (file_) {
    auto st = file_->Commit();
    file_.reset();
    if (!st) return std::unexpected(Named(st.error()));
    return {};
  }
  int fd = fd_;
  fd_ = -1;
  if (auto closed = fs::Close(fd); !closed)
    return std::unexpected(console::OsError("close", path_, closed.error()));
  return {};
}

Status FileWriter::Abort() {
  if (done_) return {};
  done_ = true;
  if (file_) {
    file_->Abort();
    file_.reset();
  }
  if (fd_ >= 0) (void)fs::Close(fd_);
  fd_ = -1;
  return {};
}

// The base is built before buf_, so it starts without a buffer. Setting the buffer afterwards also
// clears the bad state which that leaves.
FileStream::FileStream(FileWriter& writer) : std::ostream(nullptr), buf_(writer) { rdbuf(&buf_); }

// The buffer has no storage of its own, so single characters arrive here and go out at once.
FileStream::Buf::int_type FileStream::Buf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return w_.Write(std::string_view(&ch, 1)) ? c : traits_type::eof();
}

std::streamsize FileStream::Buf::xsputn(const char* s, std::streamsize n) {
  // Returning 0 makes the stream set its failure bit; the reason stays in the writer's error().
  return w_.Write(std::string_view(s, static_cast<size_t>(n))) ? n : 0;
}

}  // namespace kivo::output
