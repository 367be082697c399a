// The type mapper of the operation model: the converter builds every type of an API
// description through it and, last, the module of `Operation` records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generate/cmd/arena.h"
#include "generate/cmd/types.h"
#include "pkg/converter/converter.h"
#include "pkg/grell/grell.h"

namespace kivo::cmd {

using ModulePtr = std::unique_ptr<Module>;

// A hook that may adjust an operation's options after they are built.
class OptionConfig {
 public:
  virtual ~OptionConfig() = default;
  virtual void Configure(std::string_view path_template, std::string_view method, DraftOptions& options) = 0;
};

// One entry of the "x-kivo-replaced-by" extension.
struct ReplacedBy {
  std::string UniqueIdentifier;
  std::string Namespace;
};

class TypeMapper final : public grell::TypeMapper<TypeRef, ModulePtr> {
 public:
  TypeRef Array(TypeRef element) override;
  TypeRef Binary(bool for_request_body) override;
  TypeRef Boolean() override;
  TypeRef Enum(std::string_view base, const std::vector<grell::Value>& values) override;
  TypeRef Integer() override;
  TypeRef Join(std::string_view kind, std::vector<TypeRef> members) override;
  TypeRef Map(TypeRef value) override;
  ModulePtr Module(std::string_view module_name, std::vector<grell::NamedType<TypeRef>> named_types,
                   std::vector<grell::Operation<TypeRef>> operations) override;
  TypeRef Null() override;
  TypeRef Number() override;
  TypeRef Object(std::vector<grell::ObjectProperty<TypeRef>> properties) override;
  TypeRef Reference(std::string_view type_name) override;
  TypeRef String() override;
  TypeRef Unknown() override;
  TypeRef Void() override;

  // Keeps private and experimental operations (as for added descriptions).
  void IncludeInternal();
  // Bounds what working out the options of one operation may cost (see Module::optionSteps).
  // An operation past it keeps its path and query options; its body is given whole.
  void LimitOptionSteps(long steps) { optionSteps_ = steps; }
  // Where the notes on operations the mapper could not fully read go (no options, an unreadable
  // replacement list), whole lines each. Without a writer they are dropped.
  void SayTo(converter::WarningWriter say) { say_ = std::move(say); }
  // A copy of the mapper with the option configurer installed.
  TypeMapper WithOptionConfig(std::shared_ptr<OptionConfig> config) const;
  // No error when none was collected, else one error whose text is the collected texts, one
  // per line.
  Status GetParseError() const;

  const std::vector<Error>& errors() const { return errors_; }

 private:
  friend TypeMapper NewTypeMapper(Arena& arena);
  explicit TypeMapper(Arena& arena) : arena_(&arena) {}
  void addError(Error e) { errors_.push_back(std::move(e)); }

  std::vector<Error> errors_;
  std::shared_ptr<OptionConfig> optionConfig_;
  converter::WarningWriter say_;
  bool includePrivate_ = false;
  bool includeExperimental_ = false;
  long optionSteps_ = -1;
  Arena* arena_;
};

// A new mapper: no errors, no option configurer, private and experimental operations left out.
// The records of its modules keep their texts and lists in `arena`, which must outlive them.
TypeMapper NewTypeMapper(Arena& arena);

// The casing hook of the conversion: kebab case for kind 2, every other name unchanged.
class caser final : public grell::Caser {
 public:
  std::string Case(std::string_view name, std::string_view module_name, grell::Casing kind) const override;
};

// Keeps one signature per operation: the operation's own.
class OwnSignatureNameConfig final : public converter::NameConfig {
 public:
  std::vector<grell::Signature> Update(const grell::SignatureGenerator& op,
                                       std::string_view summary) override;
};

// Whether the stripped and normalised path is one that never becomes a command, and whether
// a private or experimental operation on it is kept anyway (exposed for tests).
bool ignorePath(std::string_view path_template);
bool ignoreZAMPath(std::string_view path_template);
bool includeAnyway(std::string_view path_template, std::string_view method);

// The options of a draft as records whose texts and lists live in the arena.
Options FreezeOptions(Arena& arena, const DraftOptions& draft);

}  // namespace kivo::cmd
