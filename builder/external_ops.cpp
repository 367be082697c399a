#include "builder/external_ops.h"

#include <algorithm>

#include "generate/cmd/naming.h"
#include "generate/cmd/type_mapper.h"
#include "internal/envutil/envutil.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "internal/log/log.h"
#include "pkg/converter/converter.h"
#include "pkg/spec/spec.h"

namespace kivo::builder {
namespace {

// One signature per operation, the operation's own; the summary is not used.
class echoNameConfig final : public converter::NameConfig {
 public:
  std::vector<grell::Signature> Update(const grell::SignatureGenerator& op, std::string_view) override {
    return cmd::OwnSignatureNameConfig().Update(op, "");
  }
};

struct RunKind {
  bool removing = false;   // spec rm
  bool completing = false;  // the shell's completion requests
};

RunKind& Run() {
  static RunKind run;
  return run;
}

// The command words of a command line: flags left out, and the value of a global flag that
// takes one when it is given as the next word.
std::vector<std::string_view> CommandWords(const std::vector<std::string>& args) {
  static constexpr std::string_view kValued[] = {"--server", "-s",      "--context",      "--config",
                                                 "-c",       "--headers", "--certificates", "--server-type"};
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") break;
    if (a.starts_with("-")) {
      if (std::find(std::begin(kValued), std::end(kValued), a) != std::end(kValued)) ++i;
      continue;
    }
    words.push_back(a);
  }
  return words;
}

}  // namespace

void PrepareAddedDescriptions(const std::vector<std::string>& args) {
  RunKind& run = Run();
  run.completing = !args.empty() && args[0].starts_with("__complete");
  const std::vector<std::string_view> words = CommandWords(args);
  run.removing = !run.completing && words.size() >= 2 && words[0] == "spec" && words[1] == "rm";
}

Expected<std::vector<cmd::Operation>> loadExternalOperations() {
  if (Run().removing) return std::vector<cmd::Operation>{};
  // Without a registry nothing was added; making its empty file here would have every run,
  // "--help" included, write to the configuration folder.
  if (!envutil::ConfigFileExists(externalspecsmgr::kSpecsFile)) return std::vector<cmd::Operation>{};
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  if (!mgr) return std::unexpected(mgr.error());
  std::vector<cmd::Operation> out;
  for (const std::string& name : mgr->List()) {
    auto path = mgr->GetFilePath(name);
    if (!path) return std::unexpected(path.error());
    auto doc = spec::LoadSpecFromFile(*path, false);
    if (!doc) return std::unexpected(doc.error());
    cmd::TypeMapper mapper = cmd::NewTypeMapper();
    mapper.IncludeInternal();
    echoNameConfig names;
    cmd::caser casing;
    if (Run().completing) converter::SetWarningWriter({});
    cmd::ModulePtr module = converter::BuildModule<cmd::TypeRef, cmd::ModulePtr>(
        name, **doc, mapper, names, cmd::NamingFunction({}), casing, false);
    if (Run().completing) converter::SetWarningWriter(converter::DefaultWarningWriter());
    if (auto s = mapper.GetParseError(); !s) log::Errorln(s.error().message());
    if (!module || module->Operations.empty()) {
      log::Infof("No operations found in spec %q (%s)", name, *path);
      continue;
    }
    std::string_view file = cmd::Arena::Process().Store(*path);
    for (cmd::Operation op : module->Operations) {
      op.ExternalFilePath = file;
      out.push_back(op);
    }
  }
  return out;
}

}  // namespace kivo::builder
