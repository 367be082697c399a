#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "info/info.h"
#include "internal/kivo.h"
#include "internal/services/services.h"
#include "platform/console/output.h"
#include "platform/fs/file.h"
#include "platform/heap/heap.h"

namespace {

// The standard output's buffer, written to the descriptor with no C stdio in between (as the
// unsynchronised standard streams do). The buffer is static: a run that prints a line touches
// one page of it, where releasing the stdio synchronisation would place six stream buffers on
// the heap, wide ones included, on every run.
char stdout_buffer[BUFSIZ];

// Lives until the process ends: the streams flush at exit, after static objects are gone.
void BufferStandardOutput() {
  using Buffer = kivo::console::DescriptorBuffer;
  alignas(Buffer) static unsigned char storage[sizeof(Buffer)];
  std::cout.rdbuf(new (storage) Buffer(kivo::fs::kStdout, stdout_buffer, sizeof stdout_buffer));
}

}  // namespace

int main(int argc, char** argv) {
  // Most runs fill the space the allocator keeps free at the top of its heap.
  kivo::heap::PrefaultTop();
  kivo::info::SetInfo(std::string(kivo::info::BuiltVersion()), std::string(kivo::info::BuiltCommit()),
                      std::string(kivo::info::BuiltDate()));
  BufferStandardOutput();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto status = kivo::internal::ExecuteKivoCommand(args, kivo::services::Platform(std::cout, std::cerr));
  std::cout.flush();
  std::cerr.flush();
  return status ? 0 : 1;
}
