// The console and the child processes the program talks to directly: whether a descriptor is a
// console, a pipe or a file, reading a secret without echo, a private temporary file and
// running a command line through the user's shell.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/errors/os_error.h"

namespace kivo::fs {
class RemoveOnSignal;
}  // namespace kivo::fs

namespace kivo::console {

// Whether fd is open and its mode marks a character device (a console, /dev/null too).
bool IsCharDevice(int fd);
// Whether fd is open and is a named pipe or a regular file.
bool IsPipeOrRegularFile(int fd);
// Whether the terminal attributes of fd can be read.
bool IsTerminal(int fd);
// The width in columns of the terminal on fd; 0 when fd is no terminal or its size is not known.
int TerminalColumns(int fd);

// Reads one line from the terminal fd with echo switched off, restoring the terminal after,
// also when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives during the read (the signal then goes on
// to its earlier disposition; if the program survives it, the read fails with "interrupted");
// the line end is not part of the result. Fails when fd is not a terminal.
Expected<std::string> ReadPassword(int fd);

// A file created with O_EXCL and mode 0600 in folder, named prefix, six random characters and
// suffix. The file is removed when the object goes out of scope, or by a signal that ends the run
// meanwhile.
class TempFile {
 public:
  static Expected<TempFile> Create(const std::string& folder, std::string_view prefix,
                                   std::string_view suffix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();
  const std::string& path() const { return path_; }
  // Replaces the content.
  Status Write(std::string_view data);
  Expected<std::string> Read() const;

 private:
  TempFile() = default;
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<fs::RemoveOnSignal> guard_;
};

// The system's folder for temporary files ($TMPDIR, else /tmp).
std::string TempFolder();

// Runs `shell switch command` as a child sharing the standard streams and waits for it. A
// child that cannot start or ends unsuccessfully is an error in the words Go's os/exec uses
// ("exit status 2", "fork/exec /bin/nosh: no such file or directory").
Status RunShell(const std::string& shell, const std::string& command_switch, const std::string& command);

// Quotes text for a POSIX shell: in single quotes, an inner quote as '\''.
std::string ShellQuote(std::string_view text);

// The errors of failed calls, which the console shares with the file layer.
using errors::ErrnoText;
using errors::OsError;

}  // namespace kivo::console
