#include <iostream>
#include <string>
#include <vector>

#include "info/info.h"
#include "internal/kivo.h"

int main(int argc, char** argv) {
  kivo::info::SetInfo(std::string(kivo::info::BuiltVersion()), std::string(kivo::info::BuiltCommit()),
                      std::string(kivo::info::BuiltDate()));
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto status = kivo::internal::ExecuteKivoCommand(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return status ? 0 : 1;
}
