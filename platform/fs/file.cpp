/*
 * Turns file calls of the system into values: a path or descriptor goes in, and the result or the
 * errno comes out. Done converts calls that answer 0 on success, Count those that answer a byte
 * count, and FromStat the stat structure. Read, ReadAt and Write make one call without a retry, so
 * EINTR and short counts reach the caller, while LockWithin has a loop of its own. A descriptor
 * from Open or Duplicate is a plain number that the caller must close.
 */
#include "platform/fs/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace kivo::fs {
namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOther;
}

FileInfo FromStat(const struct stat& st) {
  // The mask keeps the twelve permission bits and drops the file type, which KindOf reads: 0100644
  // becomes 0644.
  return FileInfo{.kind = KindOf(st.st_mode),
                  .size = static_cast<uint64_t>(st.st_size),
                  .permissions = static_cast<uint32_t>(st.st_mode & 07777),
                  .modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
                  .changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec},
                  .device = static_cast<uint64_t>(st.st_dev),
                  .inode = static_cast<uint64_t>(st.st_ino)};
}

SysResult<void> Done(int rc) {
  if (rc != 0) return std::unexpected(errno);
  return {};
}

SysResult<size_t> Count(ssize_t n) {
  if (n < 0) return std::unexpected(errno);
  return static_cast<size_t>(n);
}

}  // namespace

void OpenClosedStandardDescriptors() {
  for (int fd : {kStdin, kStdout, kStderr}) {
    // EBADF means the number is not open; a descriptor that is open stays as it is.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, so fd itself while the ones before it are open; the loop goes
    // from 0 up. Not close-on-exec: a child (the editor) gets the same streams.
    int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    // When null is fd itself the work is done, and closing it would undo it.
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

FileTime FileClockNow() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) ::clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec, now.tv_nsec};
}

SysResult<FileInfo> Info(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return FromStat(st);
}

SysResult<FileInfo> InfoOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return FromStat(st);
}

bool IsFolder(const std::string& path) {
  auto info = Info(path);
  return info && info->IsFolder();
}

SysResult<int> Open(const std::string& path, unsigned flags, uint32_t mode) {
  int f = O_CLOEXEC;
  // kReadWrite is two bits, so both must be set; a plain non-zero test would take kRead alone for
  // it. Without either bit the file opens read-only.
  if ((flags & kReadWrite) == kReadWrite) {
    f |= O_RDWR;
  } else if (flags & kWrite) {
    f |= O_WRONLY;
  } else {
    f |= O_RDONLY;
  }
  if (flags & kCreate) f |= O_CREAT;
  if (flags & kExclusive) f |= O_EXCL;
  if (flags & kNoFollow) f |= O_NOFOLLOW;
  if (flags & kNonBlock) f |= O_NONBLOCK;
  if (flags & kNoTerminal) f |= O_NOCTTY;
  int fd = ::open(path.c_str(), f, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

SysResult<void> Close(int fd) { return Done(::close(fd)); }

SysResult<size_t> Read(int fd, char* buf, size_t n) { return Count(::read(fd, buf, n)); }

SysResult<size_t> ReadAt(int fd, char* buf, size_t n, uint64_t offset) {
  return Count(::pread(fd, buf, n, static_cast<off_t>(offset)));
}

SysResult<size_t> Write(int fd, const char* data, size_t n) { return Count(::write(fd, data, n)); }

SysResult<void> Seek(int fd, uint64_t offset) {
  // lseek answers with the new offset, so Done would take a move to 10 for a failure.
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(errno);
  return {};
}

SysResult<void> Sync(int fd) { return Done(::fsync(fd)); }

SysResult<void> Lock(int fd) { return Done(::flock(fd, LOCK_EX)); }

SysResult<void> LockWithin(int fd, std::chrono::milliseconds bound) {
  // flock(2) has no time-out of its own: a try that fails is tried again, at first soon (the
  // holders of these locks keep them for a write of one small file) and then less often.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The pauses double from 200 microseconds to 12800, then stay at 20000.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(errno);
    const auto now = std::chrono::steady_clock::now();
    // Checked after a try, so even a bound of zero tries once.
    if (now >= deadline) return std::unexpected(ETIMEDOUT);
    // Cut to the time left, so that one more try comes once the deadline is reached.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

int DescriptorOf(std::FILE* stream) { return ::fileno(stream); }

int64_t OffsetOf(std::FILE* stream) { return static_cast<int64_t>(::ftello(stream)); }

SysResult<int> Duplicate(int fd) {
  // The copy shares its offset and flock lock with fd; close-on-exec is set in the same step,
  // leaving no moment for a child to inherit it.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  return copy;
}

SysResult<void> Remove(const std::string& path) { return Done(::unlink(path.c_str())); }

}  // namespace kivo::fs
