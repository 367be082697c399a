#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "builder/platform_session.h"
#include "info/info.h"
#include "internal/kivo.h"
#include "internal/services/services.h"
#include "platform/console/output.h"
#include "platform/fs/file.h"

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
  std::cout.rdbuf(new (storage) Buffer(kivo::fs::kStdout, stdout_buffer, sizeof stdout_buffer));
}

}  // namespace

int main(int argc, char** argv) {
  kivo::fs::OpenClosedStandardDescriptors();
  BufferStandardOutput();
  kivo::console::MarkDescriptor(std::cin, kivo::fs::kStdin);
  kivo::console::MarkDescriptor(std::cout, kivo::fs::kStdout);
  kivo::console::MarkDescriptor(std::cerr, kivo::fs::kStderr);
  kivo::console::MarkDescriptor(std::clog, kivo::fs::kStderr);
  std::vector<std::string> args(argv + 1, argv + argc);
  kivo::services::Services services = kivo::builder::PlatformServices(std::cout, std::cerr);
  services.build = {std::string(kivo::info::BuiltVersion()), std::string(kivo::info::BuiltCommit()),
                    std::string(kivo::info::BuiltDate())};
  auto status = kivo::internal::ExecuteKivoCommand(args, services);
  std::cout.flush();
  std::cerr.flush();
  return status ? 0 : 1;
}
