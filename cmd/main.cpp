#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "builder/completion/completion.h"
#include "builder/platform_session.h"
#include "info/info.h"
#include "internal/configuration/aliases.h"
#include "internal/dynconf/context.h"
#include "internal/kivo.h"
#include "platform/console/output.h"

namespace {

// The standard output's buffer, written to the descriptor with no C stdio in between (as the
// unsynchronised standard streams do). The descriptor buffer keeps the errno of a failed write,
// so that the run's error names the cause ("write error: no space left on device"); the buffer
// itself is static, so no run allocates stream buffers it does not use.
char stdout_buffer[BUFSIZ];

// Lives until the process ends: the streams flush at exit, after static objects are gone.
void BufferStandardOutput() {
  using Buffer = kivo::console::DescriptorBuffer;
  alignas(Buffer) static unsigned char storage[sizeof(Buffer)];
  std::cout.rdbuf(new (storage) Buffer(STDOUT_FILENO, stdout_buffer, sizeof stdout_buffer));
}

}  // namespace

int main(int argc, char** argv) {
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
