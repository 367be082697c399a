/*
 * Asks the system afresh on each call and keeps no state; the first two functions report failure
 * as an error number, the others as an empty string.
 */
#include "platform/host/host.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace kivo::host {

std::expected<std::string, int> UserName() {
  uid_t uid = ::geteuid();
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res);
  // getpwuid_r returns its error number itself; an id without an entry gives 0 and a null res.
  if (rc != 0) return std::unexpected(rc);
  if (res == nullptr) return std::to_string(uid);
  return std::string(res->pw_name);
}

std::expected<std::string, int> HostName() {
  char host[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte still ends a name that fills
  // it.
  if (::gethostname(host, sizeof host - 1) != 0) return std::unexpected(errno);
  return std::string(host);
}

std::string WorkingFolder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

std::string StartedFrom() {
  const char* exe = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  return exe ? std::string(exe) : std::string();
}

}  // namespace kivo::host
