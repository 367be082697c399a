#include "internal/envutil/envutil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/console/console.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::envutil {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Expected<std::string> FindUserHomeDir() {
  if (std::string dir = Env("KIVO_CLI_USER_HOME_DIR"); !dir.empty()) return dir;
  std::string drive = Env("HOMEDRIVE"), path = Env("HOMEPATH");
  if (!drive.empty() && !path.empty() && IsFolder(drive + path)) return drive + path;
  if (std::string home = Env("HOME"); !home.empty()) return home;
  return errors::Fail("$HOME is not defined");
}

std::string UserHomeDir() {
  auto home = FindUserHomeDir();
  if (home) return *home;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::cerr << stamp << " Can't detect user's home directory: " << gofmt::Quote(home.error().message())
            << "\n";
  std::cerr.flush();
  std::exit(1);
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
  struct stat st;
  if (::stat(GetFilePath(name).c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

Expected<std::string> ReadConfigFile(std::string_view name) {
  std::string path = GetFilePath(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errors::Fail(console::OsError("stat", path, errno));
  return console::ReadRegularFile(path);
}

Status MakeFolder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    if (IsFolder(path)) return {};
    err = ENOTDIR;  // something else is in the folder's place (a home that is a file)
  }
  return errors::Fail(console::OsError("mkdir", path, err));
}

Status EnsureConfigFolder() {
  std::string folder = ConfigFolder();
  if (IsFolder(folder)) return {};
  // Missing parents first, each owner-only like the folder itself.
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    partial = folder.substr(0, pos);
    if (partial.empty() || IsFolder(partial)) continue;
    if (auto st = MakeFolder(partial, 0700); !st) {
      return errors::Fail(Error::Wrap(gofmt::Sprintf("could not create %s folder in home directory: %s",
                                                     kConfigFolderName, st.error().message()),
                                      st.error()));
    }
  }
  return {};
}

std::string LinkTarget(const std::string& path) {
  std::string target = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, ec); ++hops) {
    std::filesystem::path link = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    target =
        link.is_absolute() ? link.string() : (std::filesystem::path(target).parent_path() / link).string();
  }
  return target;
}

namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempSuffixLength = 6;  // mkstemp's XXXXXX
// A writer's temporary file lives for the time of one write, so one untouched for this long
// whose lock nobody holds was left by a writer that was killed.
constexpr int64_t kStaleTempSeconds = 60;

std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

// Removes the temporary files that earlier writers of the file named name in folder left when
// they were killed before their rename (they may hold keys). Only files of the writers' own
// pattern are touched, and none that a live writer still holds locked.
void RemoveStaleTempFiles(const std::string& folder, const std::string& name, const std::string& own) {
  std::string prefix = "." + name + std::string(kTempInfix);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  for (; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry.size() != prefix.size() + kTempSuffixLength || !entry.starts_with(prefix)) continue;
    std::string path = folder + "/" + entry;
    if (path == own) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime <= now - kStaleTempSeconds &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace

Status WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
  // Write where a symbolic link points, so that the link itself is kept.
  std::string target = LinkTarget(path);
  std::string folder = FolderOf(target);
  std::string name = std::filesystem::path(target).filename().string();
  std::string pattern = folder;
  pattern.append("/.").append(name).append(kTempInfix).append(kTempSuffixLength, 'X');
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return errors::Fail(console::OsError("open", pattern, errno));
  std::string tmp = buf.data();
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return errors::Fail(console::OsError(op, tmp, err));
  };
  // Held until the file is renamed and closed: tells other writers' clean-up that it is alive.
  if (flock(fd, LOCK_EX) != 0) return fail("lock", errno);
  RemoveStaleTempFiles(folder, name, tmp);
  if (fchmod(fd, mode) != 0) return fail("chmod", errno);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (fsync(fd) != 0) return fail("sync", errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return errors::Fail(console::OsError("rename", target, err));
  }
  if (::close(fd) != 0) return errors::Fail(console::OsError("close", target, errno));
  return {};
}

Status WriteConfigFile(std::string_view name, std::string_view data) {
  std::string path = GetFilePath(name);
  if (!ConfigFileExists(name)) {
    if (auto st = EnsureConfigFolder(); !st) return st;
  }
  if (auto st = WriteFileAtomically(path, data, 0600); !st) {
    return errors::Fail(
        Error::Wrap(gofmt::Sprintf("could not write to '%s': %s", path, st.error().message()), st.error()));
  }
  return {};
}

ConfigFileLock& ConfigFileLock::operator=(ConfigFileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ConfigFileLock::~ConfigFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

Expected<ConfigFileLock> LockConfigFile(std::string_view name) {
  if (auto st = EnsureConfigFolder(); !st) return errors::Fail(st.error());
  // The lock sits beside the file that is written, so homes whose files link to one file are
  // ordered by one lock.
  std::string target = LinkTarget(GetFilePath(name));
  std::string path =
      FolderOf(target) + "/." + std::filesystem::path(target).filename().string() + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errors::Fail(console::OsError("open", path, errno));
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return errors::Fail(console::OsError("lock", path, err));
  }
  ConfigFileLock lock;
  lock.fd_ = fd;
  return lock;
}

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
  if (&out == &std::cout) return console::IsCharDevice(STDOUT_FILENO);
  if (&out == &std::cerr || &out == &std::clog) return console::IsCharDevice(STDERR_FILENO);
  return false;
}

bool IsStdinReadable(const std::istream* in) {
  if (in == nullptr) return false;
  if (in != &std::cin) return true;
  return console::IsPipeOrRegularFile(STDIN_FILENO);
}

bool IsTerminal() {
  return console::IsTerminal(STDIN_FILENO) && console::IsTerminal(STDOUT_FILENO) &&
         console::IsTerminal(STDERR_FILENO);
}

}  // namespace kivo::envutil
