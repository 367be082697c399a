// Open files and what the system knows of a path: descriptors opened, read, written, synced,
// locked and closed, a path's kind, size and times, a path removed. Each call is one system
// call (a failure is its errno, for the caller to word), so that a caller keeps its own loops
// and messages and the system itself is reached only here.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <string>

namespace kivo::fs {

// The result of a system call: the value, or the errno it failed with.
template <class T>
using SysResult = std::expected<T, int>;

// The standard descriptors.
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// Opens /dev/null onto each standard descriptor that is closed, so that no file the program
// opens later takes its number (and a log line or a listing lands in a settings file or goes
// nowhere with an error). Called first thing at start, before anything opens a file.
void OpenClosedStandardDescriptors();

// ---- what a path is ----

enum class FileKind { kRegular, kFolder, kLink, kFifo, kCharDevice, kBlockDevice, kSocket, kOther };

struct FileTime {
  int64_t sec = 0;
  int64_t nsec = 0;
};

struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;
  // The permission bits (with set-id and sticky bits).
  uint32_t permissions = 0;
  FileTime modified;
  FileTime changed;  // when the file's status last changed
  uint64_t device = 0;
  uint64_t inode = 0;

  bool IsRegular() const { return kind == FileKind::kRegular; }
  bool IsFolder() const { return kind == FileKind::kFolder; }
};

// The clock file times are taken from (the system's coarse clock): a change made after this
// reading gets a time at or past it.
FileTime FileClockNow();
// Where a reader that trusts files by their times takes FileClockNow's readings from: empty, from
// FileClockNow itself; a test hands in one that it sets.
using FileClock = std::function<FileTime()>;

// What is at path, links followed (stat(2)).
SysResult<FileInfo> Info(const std::string& path);
// What the descriptor is open on (fstat(2)).
SysResult<FileInfo> InfoOf(int fd);
// Whether path names a folder, links followed.
bool IsFolder(const std::string& path);

// ---- descriptors ----

// How a file is opened; the descriptor is never inherited by a child.
enum OpenFlags : unsigned {
  kRead = 1u << 0,
  kWrite = 1u << 1,
  kReadWrite = kRead | kWrite,
  kCreate = 1u << 2,
  kExclusive = 1u << 3,   // with kCreate: fails when path exists
  kNoFollow = 1u << 4,    // fails when path is a symbolic link
  kNonBlock = 1u << 5,    // a FIFO or device in the file's place does not block the open
  kNoTerminal = 1u << 6,  // a terminal opened does not become the controlling one
};

SysResult<int> Open(const std::string& path, unsigned flags, uint32_t mode = 0);
// Closes fd; an error still leaves it closed.
SysResult<void> Close(int fd);
// One read(2) or pread(2): the bytes read, 0 at the end.
SysResult<size_t> Read(int fd, char* buf, size_t n);
SysResult<size_t> ReadAt(int fd, char* buf, size_t n, uint64_t offset);
// One write(2): the bytes written.
SysResult<size_t> Write(int fd, const char* data, size_t n);
// Moves the offset of fd to offset from the start.
SysResult<void> Seek(int fd, uint64_t offset);
// Puts what was written to fd on the disk.
SysResult<void> Sync(int fd);
// Waits for the exclusive advisory lock on fd (flock(2)), which lasts until fd is closed.
SysResult<void> Lock(int fd);
// The same, waiting no longer than bound: ETIMEDOUT when another holds the lock that long.
SysResult<void> LockWithin(int fd, std::chrono::milliseconds bound);

// The descriptor a stream reads through, and the stream's offset (-1 for a stream that cannot
// seek, such as a pipe).
int DescriptorOf(std::FILE* stream);
int64_t OffsetOf(std::FILE* stream);
// A new descriptor, not inherited by a child, on what fd is open on.
SysResult<int> Duplicate(int fd);

// ---- removing ----

// Removes the file (not a folder) at path; a link is removed, not its target.
SysResult<void> Remove(const std::string& path);

}  // namespace kivo::fs
