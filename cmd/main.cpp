#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "builder/completion/completion.h"
#include "builder/platform_session.h"
#include "info/info.h"
#include "internal/configuration/aliases.h"
#include "internal/dynconf/context.h"
#include "internal/kivo.h"
#include "platform/heap/heap.h"

namespace {

// The standard output's buffer, written to the descriptor with no C stdio in between (as the
// unsynchronised standard streams do). The buffer is static: a run that prints a line touches
// one page of it, where releasing the stdio synchronisation would place six stream buffers on
// the heap, wide ones included, on every run.
class StdoutBuffer final : public std::streambuf {
 public:
  StdoutBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n < epptr() - pptr()) {
      traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    if (!Drain()) return 0;
    if (n < epptr() - pptr()) return xsputn(s, n);
    return WriteAll(s, static_cast<std::size_t>(n)) ? n : 0;
  }

  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    return n == 0 || WriteAll(buffer_, n);
  }

  static bool WriteAll(const char* s, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(STDOUT_FILENO, s, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      s += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  static inline char buffer_[BUFSIZ];
};

// Lives until the process ends: the streams flush at exit, after static objects are gone.
void BufferStandardOutput() {
  alignas(StdoutBuffer) static unsigned char storage[sizeof(StdoutBuffer)];
  std::cout.rdbuf(new (storage) StdoutBuffer);
}

}  // namespace

int main(int argc, char** argv) {
  // Most runs fill the space the allocator keeps free at the top of its heap.
  kivo::heap::PrefaultTop();
  kivo::info::SetInfo(std::string(kivo::info::BuiltVersion()), std::string(kivo::info::BuiltCommit()),
                      std::string(kivo::info::BuiltDate()));
  kivo::builder::InstallPlatformSession();
  kivo::internal::SetAliasLookup(&kivo::configuration::GetAliasIfExist);
  kivo::completion::SetContextLister([]() -> kivo::Expected<std::vector<std::string>> {
    auto handler = kivo::dynconf::NewContextHandler();
    if (!handler) return std::unexpected(handler.error());
    std::vector<std::string> names;
    for (const auto& [name, context] : (*handler)->Contexts) names.push_back(name);
    return names;
  });
  BufferStandardOutput();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto status = kivo::internal::ExecuteKivoCommand(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return status ? 0 : 1;
}
