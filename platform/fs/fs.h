// Files as the program reads and writes them.
//
// Reading: every file read whole goes through ReadRegularFile, which takes regular files only
// (a FIFO or a device in a file's place would block or never end) and no more than a bound.
//
// Writing: every file is written whole through one writer (PendingFile, WriteFile): the bytes go
// to a new temporary file beside the target, created with O_EXCL|O_NOFOLLOW under a name nobody
// can guess (so a link planted under any name it could take is never followed), removed by a
// signal guard from the moment it exists, given its mode, synced and renamed over the target.
// A crash, a signal or a second run at once never leaves half a file, and nothing is left
// behind but what a SIGKILL interrupts (which a later write can clear away, see
// WriteOptions::remove_stale).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/fs/remove_on_signal.h"

namespace kivo::fs {

// ---- reading ----

// The most a settings file (the configuration folder's files, --config, a connections file,
// certificates, the files an app folder names) may hold.
inline constexpr size_t kMaxSettingsFileSize = size_t{64} << 20;
// The most an added API description, or its cache, may hold: large public descriptions reach
// about 80 MB in their fully dereferenced form.
inline constexpr size_t kMaxDescriptionFileSize = size_t{512} << 20;

// The whole content of the regular file at path (a link is followed). A folder ("read PATH: is
// a directory"), a device, a FIFO or a socket ("read PATH: not a regular file") is refused
// without blocking, and so is a file of more than max_bytes ("read PATH: file is larger than
// 64 MB"); a missing file is "open PATH: no such file or directory" of kind "not-exist".
Expected<std::string> ReadRegularFile(const std::string& path, size_t max_bytes = kMaxSettingsFileSize);
// A failed read of ReadRegularFile in a caller's own words: the message alone for a missing file,
// the message and the reason for any other failure ("could not find loadscript: x: read x: not a
// regular file"), so that a file that is there but cannot be used never reads as absent.
Error ReadFailure(const std::string& message, const Error& cause);

// ---- folders and links ----

// Creates the folder with the given mode when it is missing (one level); something else in its
// place is "mkdir PATH: not a directory".
Status MakeFolder(const std::string& path, mode_t mode = 0700);
// The same for every missing folder on the way to path, each with the given mode.
Status MakeFolders(const std::string& path, mode_t mode = 0700);

// Where the symbolic link at path points, followed to the end (a link whose target does not
// exist yet names the file to create); path itself when it is no link. A loop is an error.
Expected<std::string> LinkTarget(const std::string& path);

// The folder part of a path ("." when it has none) and its last element.
std::string FolderOf(const std::string& path);
std::string BaseName(const std::string& path);

// ---- who controls a path ----

// The error kind of a path that someone other than the user controls.
inline constexpr std::string_view kUnsafe = "unsafe";
// Succeeds when path (followed through links) does not exist, or is owned by the user and is
// writable neither by others nor by a group other than the user's own (the user's primary
// group with no other members). Otherwise an error of kind kUnsafe saying which and why:
// "'PATH' is owned by another user (NAME)", "'PATH' is writable by others",
// "'PATH' is writable by the group NAME".
Status CheckPrivate(const std::string& path);

// ---- writing ----

enum class Links {
  kFollow,   // a symbolic link at the path is followed and its target written; the link stays
  kReplace,  // a symbolic link at the path is replaced by the file; its target is not touched
};

struct WriteOptions {
  // The file's permission bits, exactly. Without them: the mode of the file replaced when
  // keep_mode is set and there is one, else 0666 less the umask.
  std::optional<mode_t> mode = std::nullopt;
  bool keep_mode = false;
  Links links = Links::kFollow;
  // Removes the temporary files of earlier writers of the same file that a SIGKILL or a crash
  // left behind: those no live writer holds locked (every writer locks its own from the moment
  // it exists). For folders the program owns, where such a file may hold secrets; it reads the
  // whole folder.
  bool remove_stale = false;
};

// A file being written: created beside its target on Create, put in place by Commit; dropped
// (the target untouched) by Abort or by the destructor.
class PendingFile {
 public:
  static Expected<PendingFile> Create(const std::string& path, const WriteOptions& options = {});
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  Status Write(std::string_view bytes);
  // Puts the bytes on the disk and closes the file, which then waits for Commit.
  Status Sync();
  // Syncs the bytes (unless Sync did) and renames the file over the target.
  Status Commit();
  // Removes the file; the target keeps what it held.
  void Abort();

  // For writers that fill the file themselves.
  int fd() const { return fd_; }
  // The file that Commit replaces (a link's target under Links::kFollow).
  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return temp_; }

 private:
  PendingFile() = default;
  // What Write has handed over, and how much of it the disk was asked to take already.
  static constexpr uint64_t kWriteBehind = uint64_t{8} << 20;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  uint64_t written_ = 0;
  uint64_t started_ = 0;
  bool synced_ = false;
  std::unique_ptr<RemoveOnSignal> guard_;
};

// Writes path whole through a PendingFile. Errors name the failing step and file in the words of
// the system ("open PATH: permission denied", "rename PATH: is a directory").
Status WriteFile(const std::string& path, std::string_view data, const WriteOptions& options = {});

// Files written together, as the files of one folder are: each goes to its temporary file as it
// is added (from any thread), and they are put in place a group at a time: once enough are
// written (and on Commit, the rest), the group is synced side by side and then renamed, so that
// the disk is waited for by many files at once rather than by each in turn, while the files after
// them are still being written. Each file keeps the guarantees of WriteFile; the signal handlers
// are set once for the whole batch.
class FileBatch {
 public:
  // Runs fn(0) .. fn(count - 1), on as many threads as the caller wants, and returns when all
  // are done: the syncs and renames of many files wait for the disk side by side.
  using ForEach = std::function<void(size_t count, const std::function<void(size_t)>& fn)>;
  struct Options {
    ForEach for_each;  // one after the other when not given
  };
  struct Failure {
    std::string path;
    Error error;
  };

  FileBatch();
  explicit FileBatch(Options options);
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;
  // Drops the files not committed: their targets keep what they held.
  ~FileBatch();

  // Writes data for path as WriteFile does; its errors are those of WriteFile. A later Add of the
  // same path replaces the earlier one.
  Status Add(const std::string& path, std::string_view data, const WriteOptions& options = {});
  // Puts the files not yet in place, once every Add has returned. The files that failed, in the
  // order they were added, with the error in WriteFile's words.
  std::vector<Failure> Commit();

 private:
  struct Entry;
  void Place(const std::vector<Entry*>& group, uint64_t turn);
  void Closed();  // a file's descriptor has been closed

  Options options_;
  RemoveOnSignal::Scope signals_;
  // The files of a group, and the most that are open at once, so that a large folder never takes
  // the descriptors the process may have.
  size_t max_open_ = 0;
  std::mutex mu_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::map<std::string, Entry*> by_path_;
  std::condition_variable room_cv_;
  size_t open_files_ = 0;     // descriptors taken by files of the batch
  std::vector<Entry*> open_;  // written, in no group yet
  uint64_t groups_ = 0;       // groups made
  std::mutex turn_mu_;
  std::condition_variable turn_cv_;
  uint64_t placed_ = 0;  // groups renamed
};

}  // namespace kivo::fs
