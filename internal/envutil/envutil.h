// The configuration folder ".kivo" in the user's home folder and the files in it, the
// external editor and the console tests.
//
// Every file of the folder is written whole by WritePrivateFile: to a temporary file beside it,
// renamed over it (through a symbolic link to where the link points, so the link stays),
// owner-only (files 0600, folders 0700), and only while nobody else controls the folder or the
// file. Read-modify-write sequences hold an advisory lock (LockConfigFile), so two runs at once
// never lose each other's change.
#pragma once

#include <chrono>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::envutil {

inline constexpr std::string_view kConfigFolderName = ".kivo";
// The error kind of a file that does not exist (ReadConfigFile and the OS errors here).
inline constexpr std::string_view kNotExist = "not-exist";

// The home folder: KIVO_CLI_USER_HOME_DIR, else HOMEDRIVE followed by HOMEPATH when both are
// set and name a folder, else the user's home ($HOME).
Expected<std::string> FindUserHomeDir();
// FindUserHomeDir's folder, empty when there is none (the entry ends such a run first).
std::string UserHomeDir();

// Go's path.Join and path.Clean: slash separated, whatever the platform.
std::string JoinSlash(std::string_view a, std::string_view b);
std::string CleanSlash(std::string_view p);

// The configuration folder (computed anew on each call) and the path of a file in it.
std::string ConfigFolder();
std::string GetFilePath(std::string_view name);

// False only when the file's properties cannot be read because it does not exist.
bool ConfigFileExists(std::string_view name);
// The file's whole content; a missing file is an error of kind kNotExist.
Expected<std::string> ReadConfigFile(std::string_view name);
// Replaces the file's content through WritePrivateFile, as a file with secrets. Errors: "could not create .kivo folder
// in home directory: %w", "could not write to '%s': %w".
Status WriteConfigFile(std::string_view name, std::string_view data);
// Creates the configuration folder (and missing parents) with mode 0700 when it is missing.
Status EnsureConfigFolder();

// Writes the file at path, which lies in the folder root or below it (empty: the configuration
// folder), whole through the one file writer (platform/fs): owner-only (0600), a symbolic link
// followed so that it keeps pointing at the new content, temporaries of killed writers cleared
// away, missing folders on the way made 0700. Nothing is written while someone else controls
// (owns, or may write) root or the folder of the file written, nor, for a file that holds
// secrets (tokens, keys, cookies, and what the user keeps with them), that file itself: the error
// then names the path and why.
Status WritePrivateFile(const std::string& path, std::string_view data, const std::string& root = "",
                        bool secret = true);

// An exclusive advisory lock that orders read-modify-write of one file of the configuration
// folder between processes; released by the destructor.
class ConfigFileLock {
 public:
  ConfigFileLock() = default;
  ConfigFileLock(ConfigFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ConfigFileLock& operator=(ConfigFileLock&& other) noexcept;
  ConfigFileLock(const ConfigFileLock&) = delete;
  ~ConfigFileLock();

 private:
  friend Expected<ConfigFileLock> LockPrivateFile(const std::string& file, const std::string& root, bool secret);
  int fd_ = -1;
};
// How long a run waits for another's lock before it gives up: 10 seconds (tests shorten it with
// SetLockWait).
std::chrono::milliseconds LockWait();
void SetLockWait(std::chrono::milliseconds wait);
// Waits for the lock of the file at path in root or below it, as WritePrivateFile(path, root,
// secret) writes it (a file ".<name>.lock" beside the file that is written, a link's target);
// the folders on the way are made when missing. Refused as WritePrivateFile refuses to write the file; past
// LockWait() "could not lock 'PATH': another run has held its lock 'LOCK' for 10 seconds".
Expected<ConfigFileLock> LockPrivateFile(const std::string& file, const std::string& root = "", bool secret = true);
// LockPrivateFile of the named file of the configuration folder, which is made when missing.
Expected<ConfigFileLock> LockConfigFile(std::string_view name);

// The external editor: the shell ($SHELL, else /bin/sh), its command switch ("-c") and the
// editor ($EDITOR, else vi).
struct EditorConfig {
  std::string shell;
  std::string shell_switch;
  std::string editor;
};
EditorConfig GetCurrentEditorConfig();
// Writes data to a private temporary file "kivo-cli-edit-temp-*.json", runs the editor on it
// through the shell and gives the edited bytes. The file is removed in every case.
Expected<std::string> EditStringInExternalEditor(std::string_view data);

// True only for the program's own standard output or error when that is a character device.
bool IsOutputCharDevice(const std::ostream& out);
// Whether there is a reader and it reads from a named pipe or a regular file, as its mark says.
bool IsStdinReadable(const std::istream* in);
// True when standard input, output and error are all consoles.
bool IsTerminal();

}  // namespace kivo::envutil
