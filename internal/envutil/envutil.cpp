#include "internal/envutil/envutil.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/output.h"
#include "platform/errors/kinds.h"
#include "platform/fs/file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::envutil {

static_assert(kNotExist == errors::kNotExist, "one kind of error, one name");

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

Expected<std::string> FindUserHomeDir() {
  if (std::string dir = Env("KIVO_CLI_USER_HOME_DIR"); !dir.empty()) return dir;
  std::string drive = Env("HOMEDRIVE"), path = Env("HOMEPATH");
  if (!drive.empty() && !path.empty() && fs::IsFolder(drive + path)) return drive + path;
  if (std::string home = Env("HOME"); !home.empty()) return home;
  return errors::Fail("$HOME is not defined");
}

std::string UserHomeDir() {
  // The entry refuses a run without a home folder before anything asks for it, so the empty
  // folder is seen only by code that runs outside a run.
  auto home = FindUserHomeDir();
  return home ? std::move(*home) : std::string();
}

std::string CleanSlash(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinSlash(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanSlash(b);
  if (b.empty()) return CleanSlash(a);
  return CleanSlash(std::string(a) + "/" + std::string(b));
}

std::string ConfigFolder() { return JoinSlash(UserHomeDir(), kConfigFolderName); }

std::string GetFilePath(std::string_view name) { return JoinSlash(ConfigFolder(), name); }

bool ConfigFileExists(std::string_view name) {
  auto info = fs::Info(GetFilePath(name));
  if (info) return true;
  return info.error() != ENOENT && info.error() != ENOTDIR;
}

Expected<std::string> ReadConfigFile(std::string_view name) {
  std::string path = GetFilePath(name);
  if (auto info = fs::Info(path); !info) return errors::Fail(console::OsError("stat", path, info.error()));
  return fs::ReadRegularFile(path);
}

namespace {

Error FolderError(const Error& cause) {
  return Error::Wrap(gofmt::Sprintf("could not create %s folder in home directory: %s", kConfigFolderName,
                                    cause.message()),
                     cause);
}

Error WriteError(const std::string& path, const Error& cause) {
  return Error::Wrap(gofmt::Sprintf("could not write to '%s': %s", path, cause.message()), cause);
}

// That nobody but the user controls root or the folder where path is written (a link's
// target's), so that no one else can read what is written there or make it land elsewhere; for a
// file with secrets, the file itself too.
Status CheckPrivateWrite(const std::string& path, const std::string& root, bool secret) {
  if (auto st = fs::CheckPrivate(root); !st) return st;
  auto target = fs::LinkTarget(path);
  if (!target) return errors::Fail(target.error());
  if (std::string folder = fs::FolderOf(*target); folder != root) {
    if (auto st = fs::CheckPrivate(folder); !st) return st;
  }
  if (!secret) return {};
  return fs::CheckPrivate(*target);
}

}  // namespace

Status EnsureConfigFolder() {
  // Missing parents too, each owner-only like the folder itself.
  if (auto st = fs::MakeFolders(ConfigFolder(), 0700); !st) return errors::Fail(FolderError(st.error()));
  return {};
}

Status WritePrivateFile(const std::string& path, std::string_view data, const std::string& root, bool secret) {
  const std::string base = root.empty() ? ConfigFolder() : root;
  if (auto st = fs::CheckPrivate(base); !st) return errors::Fail(WriteError(path, st.error()));
  if (auto st = fs::MakeFolders(fs::FolderOf(path), 0700); !st) return errors::Fail(FolderError(st.error()));
  if (auto st = CheckPrivateWrite(path, base, secret); !st) return errors::Fail(WriteError(path, st.error()));
  if (auto st = fs::WriteFile(path, data, {.mode = 0600, .remove_stale = true}); !st) {
    return errors::Fail(WriteError(path, st.error()));
  }
  return {};
}

Status WriteConfigFile(std::string_view name, std::string_view data) {
  return WritePrivateFile(GetFilePath(name), data);
}

ConfigFileLock& ConfigFileLock::operator=(ConfigFileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)fs::Close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ConfigFileLock::~ConfigFileLock() {
  if (fd_ >= 0) (void)fs::Close(fd_);  // closing releases the flock
}

namespace {
std::atomic<int64_t> lock_wait_ms{10000};
}  // namespace

std::chrono::milliseconds LockWait() { return std::chrono::milliseconds(lock_wait_ms.load()); }
void SetLockWait(std::chrono::milliseconds wait) { lock_wait_ms.store(wait.count()); }

Expected<ConfigFileLock> LockPrivateFile(const std::string& file, const std::string& root, bool secret) {
  const std::string base = root.empty() ? ConfigFolder() : root;
  if (root.empty()) {
    if (auto st = EnsureConfigFolder(); !st) return errors::Fail(st.error());
  }
  if (auto st = fs::CheckPrivate(base); !st) return errors::Fail(WriteError(file, st.error()));
  if (auto st = fs::MakeFolders(fs::FolderOf(file), 0700); !st) return errors::Fail(FolderError(st.error()));
  if (auto st = CheckPrivateWrite(file, base, secret); !st) {
    return errors::Fail(WriteError(file, st.error()));
  }
  // The lock sits beside the file that is written, so homes whose files link to one file are
  // ordered by one lock.
  auto target = fs::LinkTarget(file);
  if (!target) return errors::Fail(target.error());
  std::string path = fs::FolderOf(*target) + "/." + fs::BaseName(*target) + ".lock";
  // Never through a link: the lock file is made where it is named or not at all.
  fs::SysResult<int> fd =
      fs::Open(path, fs::kReadWrite | fs::kCreate | fs::kNoFollow | fs::kNonBlock | fs::kNoTerminal, 0600);
  if (!fd) return errors::Fail(console::OsError("open", path, fd.error()));
  // A run that holds the lock longer than this is stuck (or stopped): waiting on would hang
  // every later run behind it without a word.
  const std::chrono::milliseconds wait = LockWait();
  if (fs::SysResult<void> locked = fs::LockWithin(*fd, wait); !locked) {
    (void)fs::Close(*fd);
    if (locked.error() == ETIMEDOUT) {
      return errors::Fail(Error::Kind(
          gofmt::Sprintf("could not lock '%s': another run has held its lock '%s' for %d seconds", file, path,
                         static_cast<int64_t>(wait.count() / 1000)),
          "timeout"));
    }
    return errors::Fail(console::OsError("lock", path, locked.error()));
  }
  ConfigFileLock lock;
  lock.fd_ = *fd;
  return lock;
}

Expected<ConfigFileLock> LockConfigFile(std::string_view name) { return LockPrivateFile(GetFilePath(name)); }

EditorConfig GetCurrentEditorConfig() {
  EditorConfig c;
  c.shell = Env("SHELL");
  if (c.shell.empty()) c.shell = "/bin/sh";
  c.shell_switch = "-c";
  c.editor = Env("EDITOR");
  if (c.editor.empty()) c.editor = "vi";
  return c;
}

Expected<std::string> EditStringInExternalEditor(std::string_view data) {
  EditorConfig config = GetCurrentEditorConfig();
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto file =
      console::TempFile::Create(console::TempFolder(), "kivo-cli-edit-temp-" + std::to_string(now), ".json");
  if (!file) return errors::Fail(file.error());
  if (auto st = file->Write(data); !st) return errors::Fail(st.error());
  // The editor setting may carry its own arguments ("code --wait"), so it stays unquoted;
  // the path is ours and is quoted.
  if (auto st = console::RunShell(config.shell, config.shell_switch,
                                  config.editor + " " + console::ShellQuote(file->path()));
      !st) {
    return errors::Fail(st.error());
  }
  return file->Read();
}

bool IsOutputCharDevice(const std::ostream& out) {
  return console::IsCharDevice(out);
}

bool IsStdinReadable(const std::istream* in) {
  return in != nullptr && console::IsPipeOrRegularFile(*in);
}

bool IsTerminal() {
  return console::IsTerminal(fs::kStdin) && console::IsTerminal(fs::kStdout) &&
         console::IsTerminal(fs::kStderr);
}

}  // namespace kivo::envutil
