#include "output/file_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crypto/crypto.h"

namespace kivo::output {

namespace {

Error SysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

std::string DirName(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Follows symbolic links by hand, so that a link whose target does not exist yet still names
// the file to create (realpath gives up on those).
Expected<std::string> ResolveLinks(std::string p) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return std::unexpected(SysError("readlink", p, errno));
    std::string link(buf, static_cast<size_t>(n));
    p = link.starts_with("/") ? link : DirName(p) + "/" + link;
  }
  return std::unexpected(SysError("open", p, ELOOP));
}

}  // namespace

FileWriter::FileWriter(std::string path) : path_(std::move(path)) {}

FileWriter::~FileWriter() {
  if (!done_) (void)Abort();
}

Status FileWriter::Open() {
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A device, FIFO or socket takes the bytes where it is; there is nothing to replace.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return std::unexpected(SysError("open", path_, errno));
    target_ = path_;
    return {};
  }
  auto resolved = ResolveLinks(path_);
  if (!resolved) return std::unexpected(resolved.error());
  target_ = *resolved;
  bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return std::unexpected(SysError("open", path_, errno));
  const std::string base = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
  const std::string dir = DirName(target_);
  for (int tries = 0; tries < 100; ++tries) {
    auto random = crypto::RandomBytes(6);
    std::string tag;
    for (unsigned char c : random ? *random : std::to_string(::getpid() + tries)) {
      tag += "0123456789abcdef"[c >> 4];
      tag += "0123456789abcdef"[c & 15];
    }
    std::string temp = dir + "/." + base + ".kivo-" + tag;
    // Created with 0666 so the umask applies to a new file as it would to any other.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(SysError("open", path_, errno));
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(SysError("chmod", path_, err));
    }
    fd_ = fd;
    temp_ = std::move(temp);
    return {};
  }
  return std::unexpected(SysError("open", path_, EEXIST));
}

Status FileWriter::Write(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (done_) return std::unexpected(Error("write " + path_ + ": file already closed"));
  if (fd_ < 0) {
    if (auto st = Open(); !st) {
      if (!error_) error_ = st.error();
      return st;
    }
  }
  while (!bytes.empty()) {
    ssize_t k = ::write(fd_, bytes.data(), bytes.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      Error e = SysError("write", path_, errno);
      if (!error_) error_ = e;
      return std::unexpected(e);
    }
    bytes.remove_prefix(static_cast<size_t>(k));
  }
  return {};
}

Status FileWriter::Commit() {
  if (done_) return {};
  done_ = true;
  if (fd_ < 0) return {};
  done_wrote_ = true;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int err = errno;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    return std::unexpected(SysError("close", path_, err));
  }
  if (temp_.empty()) return {};
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    return std::unexpected(SysError("rename", path_, err));
  }
  return {};
}

Status FileWriter::Abort() {
  if (done_) return {};
  done_ = true;
  if (fd_ < 0) return {};
  done_wrote_ = true;
  ::close(fd_);
  fd_ = -1;
  if (!temp_.empty() && ::unlink(temp_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(SysError("remove", temp_, errno));
  return {};
}

FileStream::FileStream(FileWriter& writer) : std::ostream(nullptr), buf_(writer) { rdbuf(&buf_); }

FileStream::Buf::int_type FileStream::Buf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return w_.Write(std::string_view(&ch, 1)) ? c : traits_type::eof();
}

std::streamsize FileStream::Buf::xsputn(const char* s, std::streamsize n) {
  return w_.Write(std::string_view(s, static_cast<size_t>(n))) ? n : 0;
}

}  // namespace kivo::output
