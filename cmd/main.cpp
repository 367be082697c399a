#include <iostream>
#include <string>
#include <vector>

#include "builder/completion/completion.h"
#include "builder/platform_session.h"
#include "info/info.h"
#include "internal/configuration/aliases.h"
#include "internal/dynconf/context.h"
#include "internal/kivo.h"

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
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto status = kivo::internal::ExecuteKivoCommand(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return status ? 0 : 1;
}
