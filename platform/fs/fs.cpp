#include "platform/fs/fs.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/errors/kinds.h"
#include "platform/errors/os_error.h"

namespace kivo::fs {

using errors::OsError;

// ---- reading ----

namespace {

Error TooLarge(const std::string& path, size_t max_bytes) {
  std::string limit = max_bytes % (size_t{1} << 20) == 0 ? std::to_string(max_bytes >> 20) + " MB"
                                                          : std::to_string(max_bytes) + " bytes";
  return Error::Kind("read " + path + ": file is larger than " + limit, std::string(errors::kOs));
}

}  // namespace

Expected<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type is known.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errors::Fail(OsError("open", path, errno));
  auto fail = [&](Error e) {
    ::close(fd);
    return errors::Fail(std::move(e));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(OsError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(OsError("read", path, EISDIR));
    return fail(Error::Kind("read " + path + ": not a regular file", std::string(errors::kOs)));
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(TooLarge(path, max_bytes));
  // Sized once from the file's properties and read straight into place: a description can be
  // many megabytes, and a growing buffer would copy it over and over.
  std::string out;
  out.resize_and_overwrite(static_cast<size_t>(st.st_size), [](char*, size_t n) { return n; });
  size_t used = 0;
  char more[16384];
  for (;;) {
    // Past the size seen (a file may grow while it is read), a small buffer finds the end.
    const bool into_place = used < out.size();
    ssize_t n = into_place ? ::read(fd, out.data() + used, out.size() - used) : ::read(fd, more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(OsError("read", path, errno));
    if (n == 0) break;
    if (used + static_cast<size_t>(n) > max_bytes) return fail(TooLarge(path, max_bytes));
    if (!into_place) {
      out.resize(used);
      out.append(more, static_cast<size_t>(n));
    }
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

Error ReadFailure(const std::string& message, const Error& cause) {
  if (cause.kind() == errors::kNotExist) return Error(message);
  return Error::Wrap(message + ": " + cause.message(), cause);
}

// ---- folders and links ----

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status MakeFolder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    if (IsFolder(path)) return {};
    err = ENOTDIR;  // something else is in the folder's place
  }
  return errors::Fail(OsError("mkdir", path, err));
}

Status MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty() || IsFolder(path)) return {};
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string partial = path.substr(0, pos);
    if (partial.empty() || IsFolder(partial)) continue;
    if (auto st = MakeFolder(partial, mode); !st) return st;
  }
  return {};
}

Expected<std::string> LinkTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0) return errors::Fail(OsError("readlink", target, errno));
    if (static_cast<size_t>(n) >= buf.size()) return errors::Fail(OsError("readlink", target, ENAMETOOLONG));
    std::string link(buf.data(), static_cast<size_t>(n));
    target = link.starts_with('/') ? link : FolderOf(target) + "/" + link;
  }
  return errors::Fail(OsError("open", path, ELOOP));
}

// ---- who controls a path ----

namespace {

Error Unsafe(const std::string& path, const std::string& why) {
  return Error::Kind("'" + path + "' " + why, std::string(kUnsafe));
}

std::string UserName(uid_t uid) {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The user's own group: the primary group of the user, shared with no other listed member.
bool IsOwnGroup(gid_t gid, std::string* name) {
  std::vector<char> gbuf(65536);
  struct group gr, *group = nullptr;
  bool known = getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &group) == 0 && group;
  *name = known ? group->gr_name : std::to_string(gid);
  std::vector<char> pbuf(16384);
  struct passwd pw, *user = nullptr;
  if (getpwuid_r(geteuid(), &pw, pbuf.data(), pbuf.size(), &user) != 0 || !user) return false;
  if (user->pw_gid != gid || !known) return false;
  for (char** m = group->gr_mem; *m; ++m) {
    if (std::string_view(*m) != user->pw_name) return false;
  }
  return true;
}

}  // namespace

Status CheckPrivate(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errors::Fail(OsError("stat", path, errno));
  }
  if (st.st_uid != geteuid()) return errors::Fail(Unsafe(path, "is owned by another user (" + UserName(st.st_uid) + ")"));
  if (st.st_mode & S_IWOTH) return errors::Fail(Unsafe(path, "is writable by others"));
  if (st.st_mode & S_IWGRP) {
    std::string group;
    if (!IsOwnGroup(st.st_gid, &group)) return errors::Fail(Unsafe(path, "is writable by the group " + group));
  }
  return {};
}

// ---- writing ----

namespace {

constexpr std::string_view kTempInfix = ".kivo-";
constexpr size_t kTempRandomLength = 16;  // hexadecimal digits
// Room for the dot, the infix and the random part within a file name's 255 bytes.
constexpr size_t kTempBaseLength = 200;
// ".NAME.kivo-": what the temporary files of the file named base begin with.
std::string TempPrefix(const std::string& base) {
  std::string prefix = ".";
  prefix.append(base, 0, std::min(base.size(), kTempBaseLength)).append(kTempInfix);
  return prefix;
}

std::string RandomTag() {
  // The kernel's source: OpenSSL's generator would cost a run several million instructions to
  // set up for these few bytes.
  unsigned char bytes[kTempRandomLength / 2];
  crypto::SystemRandom(bytes, sizeof bytes);
  std::string tag;
  for (unsigned char c : bytes) {
    tag += "0123456789abcdef"[c >> 4];
    tag += "0123456789abcdef"[c & 15];
  }
  return tag;
}

// Removes the temporary files of the file whose temporaries begin with prefix in folder that
// earlier writers left when they were killed before their rename (they may hold keys). Only
// files of the writers' own pattern are touched, and none that a live writer holds locked: every
// writer locks its file as soon as it has made it, and one that finds it removed before it got
// the lock makes another (see LockNew), so the lock alone tells a live writer from a dead one.
void RemoveStaleTempFiles(const std::string& folder, const std::string& prefix, const std::string& own) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry.size() != prefix.size() + kTempRandomLength || !entry.starts_with(prefix)) continue;
    std::string path = folder + "/" + entry;
    if (path == own) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held, named;
    // Still the file opened under that name once locked: it was not renamed into place and
    // replaced by another meanwhile.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// Takes the lock of a file just made; false when another writer's clean-up removed the file
// before the lock was had (it was unlocked for that moment), so that the caller makes another.
bool LockNew(int fd, int& err) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = errno;
    return false;
  }
  err = st.st_nlink == 0 ? EEXIST : 0;
  return st.st_nlink > 0;
}

}  // namespace

Expected<PendingFile> PendingFile::Create(const std::string& path, const WriteOptions& options) {
  PendingFile f;
  if (options.links == Links::kFollow) {
    auto target = LinkTarget(path);
    if (!target) return std::unexpected(target.error());
    f.target_ = std::move(*target);
  } else {
    f.target_ = path;
  }
  // The rename would put the file in place of a device, FIFO or socket (say a link to
  // /dev/null), which is no file of ours to replace; a folder it cannot replace anyway.
  if (struct stat st;
      ::lstat(f.target_.c_str(), &st) == 0 &&
      (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    return errors::Fail(Error::Kind("write " + path + ": not a regular file", std::string(errors::kOs)));
  }
  std::optional<mode_t> mode = options.mode;
  if (!mode && options.keep_mode) {
    struct stat st;
    if (::lstat(f.target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  const std::string folder = FolderOf(f.target_);
  const std::string prefix = TempPrefix(BaseName(f.target_));
  // O_EXCL never opens anything that already exists, a link included, and the name is new each
  // time, so no name can be prepared for it. A file with a mode of its own starts owner-only
  // and gets its mode below; any other is created as any new file is, less the umask.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int err = EEXIST;
  for (int tries = 0; tries < 100 && f.fd_ < 0 && err == EEXIST; ++tries) {
    f.temp_ = folder + "/" + prefix + RandomTag();
    f.fd_ = RemoveOnSignal::Create(f.temp_, flags, mode ? 0600 : 0666, f.guard_);
    err = errno;
    if (f.fd_ < 0) continue;
    // Locked until the file is renamed and closed: tells other writers' clean-up that it is
    // alive. One removed before the lock was had is no longer ours to rename: make another.
    if (!LockNew(f.fd_, err)) {
      // A file system without locks fails only the writers that clean up after others.
      if (err != EEXIST && !options.remove_stale) {
        err = 0;
        break;
      }
      if (err != EEXIST) {
        Error e = OsError("lock", f.temp_, err);
        f.Abort();
        return errors::Fail(std::move(e));
      }
      ::close(f.fd_);
      f.fd_ = -1;
      f.guard_.reset();
    }
  }
  if (f.fd_ < 0) {
    f.guard_.reset();
    std::string temp = std::move(f.temp_);
    f.temp_.clear();
    return errors::Fail(OsError("open", temp, err));
  }
  if (mode && ::fchmod(f.fd_, *mode) != 0) {
    Error e = OsError("chmod", f.temp_, errno);
    f.Abort();
    return errors::Fail(std::move(e));
  }
  if (options.remove_stale) RemoveStaleTempFiles(folder, prefix, f.temp_);
  return f;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      written_(other.written_),
      started_(other.started_),
      synced_(other.synced_),
      guard_(std::move(other.guard_)) {
  other.fd_ = -1;
  other.temp_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Abort();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = other.fd_;
    written_ = other.written_;
    started_ = other.started_;
    synced_ = other.synced_;
    guard_ = std::move(other.guard_);
    other.fd_ = -1;
    other.temp_.clear();
  }
  return *this;
}

PendingFile::~PendingFile() { Abort(); }

Status PendingFile::Write(std::string_view bytes) {
  if (fd_ < 0) return errors::Fail(Error("write " + target_ + ": file already closed"));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail(OsError("write", temp_, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }
  // A large file (a download) is handed to the disk as it arrives, so that the sync before the
  // rename waits for its last part only, not for all of it.
  if (written_ - started_ >= kWriteBehind) {
    (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                            SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  return {};
}

Status PendingFile::Sync() {
  if (fd_ < 0) return errors::Fail(Error("write " + target_ + ": file already closed"));
  auto fail = [&](std::string_view op, int err) {
    std::string temp = temp_;  // Abort forgets it
    Abort();
    return errors::Fail(OsError(op, temp, err));
  };
  if (::fsync(fd_) != 0) return fail("sync", errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail("close", errno);
  synced_ = true;
  return {};
}

Status PendingFile::Commit() {
  if (!synced_) {
    if (auto st = Sync(); !st) return st;
  }
  // The rename replaces the target (or a link in its place) in one step.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    // Both names, as a failed rename is told: the temporary is the one that may be gone.
    Error e = OsError("rename", temp_ + " " + target_, err);
    Abort();
    return errors::Fail(std::move(e));
  }
  synced_ = false;
  if (guard_) guard_->Release();
  guard_.reset();
  temp_.clear();
  return {};
}

void PendingFile::Abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  synced_ = false;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  if (guard_) guard_->Release();
  guard_.reset();
}

Status WriteFile(const std::string& path, std::string_view data, const WriteOptions& options) {
  auto file = PendingFile::Create(path, options);
  if (!file) return std::unexpected(file.error());
  if (auto st = file->Write(data); !st) return st;
  return file->Commit();
}

// ---- a batch of files ----

struct FileBatch::Entry {
  std::string path;
  std::optional<PendingFile> file;
  std::optional<Error> error;
  std::atomic<bool> replaced{false};  // by a later Add of the same path
};

FileBatch::FileBatch() : FileBatch(Options{}) {}

FileBatch::FileBatch(Options options) : options_(std::move(options)) {
  if (!options_.for_each) {
    options_.for_each = [](size_t count, const std::function<void(size_t)>& fn) {
      for (size_t i = 0; i < count; ++i) fn(i);
    };
  }
  // A quarter of what the process may open, the rest being the program's own.
  struct rlimit limit {};
  rlim_t allowed = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  max_open_ = static_cast<size_t>(std::clamp<rlim_t>(allowed / 4, 8, 256));
}

FileBatch::~FileBatch() = default;

Status FileBatch::Add(const std::string& path, std::string_view data, const WriteOptions& options) {
  {
    // The descriptor this file takes waits for one of the earlier ones to be closed.
    std::unique_lock lock(mu_);
    room_cv_.wait(lock, [&] { return open_files_ < max_open_; });
    ++open_files_;
  }
  auto file = PendingFile::Create(path, options);
  if (!file) {
    Closed();
    return std::unexpected(file.error());
  }
  if (auto st = file->Write(data); !st) {
    file->Abort();
    Closed();
    return st;
  }
  // Handed to the disk now, while the other files are still being made, so that the sync finds
  // it written.
  (void)::sync_file_range(file->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  std::vector<Entry*> group;
  uint64_t turn = 0;
  {
    std::lock_guard lock(mu_);
    auto& entry = entries_.emplace_back(std::make_unique<Entry>());
    entry->path = path;
    entry->file = std::move(*file);
    Entry*& latest = by_path_[path];
    if (latest) latest->replaced = true;
    latest = entry.get();
    open_.push_back(latest);
    if (open_.size() >= max_open_) {
      group.swap(open_);
      turn = groups_++;
    }
  }
  if (!group.empty()) Place(group, turn);
  return {};
}

void FileBatch::Closed() {
  {
    std::lock_guard lock(mu_);
    --open_files_;
  }
  room_cv_.notify_one();
}

void FileBatch::Place(const std::vector<Entry*>& group, uint64_t turn) {
  options_.for_each(group.size(), [&](size_t i) {
    Entry& e = *group[i];
    if (e.replaced) {
      e.file->Abort();
    } else if (auto st = e.file->Sync(); !st) {
      e.error = st.error();
    }
    Closed();
  });
  // The groups are renamed in the order they were made, so that of two writes of one path the
  // later lands last; their syncs need no order.
  {
    std::unique_lock lock(turn_mu_);
    turn_cv_.wait(lock, [&] { return placed_ == turn; });
  }
  options_.for_each(group.size(), [&](size_t i) {
    Entry& e = *group[i];
    if (e.replaced) {
      e.file->Abort();
      return;
    }
    if (e.error) return;
    // The file replaced is let go of after the rename, not in it: a disk that discards the blocks
    // a file frees waits for the device then, and within the rename it would hold the folder,
    // and every other file being made or renamed in it, for that long.
    int replaced = ::open(e.file->target().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (auto st = e.file->Commit(); !st) e.error = st.error();
    if (replaced >= 0) ::close(replaced);
  });
  {
    std::lock_guard lock(turn_mu_);
    ++placed_;
  }
  turn_cv_.notify_all();
}

std::vector<FileBatch::Failure> FileBatch::Commit() {
  std::vector<Entry*> rest;
  uint64_t turn = 0;
  {
    std::lock_guard lock(mu_);
    rest.swap(open_);
    turn = groups_++;
  }
  Place(rest, turn);
  std::vector<Failure> failures;
  for (auto& e : entries_) {
    if (!e->replaced && e->error) failures.push_back({e->path, std::move(*e->error)});
  }
  entries_.clear();
  by_path_.clear();
  return failures;
}

}  // namespace kivo::fs
