#include "builder/external_ops.h"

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

}  // namespace

Expected<std::vector<cmd::Operation>> loadExternalOperations() {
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
    cmd::ModulePtr module = converter::BuildModule<cmd::TypeRef, cmd::ModulePtr>(
        name, **doc, mapper, names, cmd::NamingFunction({}), casing, false);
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
