#include "platform/errors/os_error.h"

#include <cerrno>
#include <cstring>

#include "platform/ascii/ascii.h"
#include "platform/errors/kinds.h"

namespace kivo::errors {

std::string ErrnoText(int err) {
  // A file that is not there is looked for on every run (the alias file); its text is written
  // here, so that such a run never calls strerror and never reads the C library's message tables.
  if (err == ENOENT) return "no such file or directory";
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = ascii::ToLower(text[0]);
  return text;
}

Error OsError(std::string_view op, std::string_view path, int err) {
  std::string message = std::string(op) + " " + std::string(path) + ": " + ErrnoText(err);
  return Error::Kind(std::move(message), std::string(err == ENOENT ? kNotExist : kOs), err);
}

}  // namespace kivo::errors
