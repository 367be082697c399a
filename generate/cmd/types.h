// The operation model's own type family, which the type mapper builds from an API description,
// and the module of operations made from one description.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "generate/cmd/operation.h"
#include "platform/errors/error.h"

namespace kivo::cmd {

struct Type;
// A type, shared between the places that use it; null means no type.
using TypeRef = std::shared_ptr<const Type>;

struct ObjectProperty {
  std::string Name;
  std::string Description;
  bool Deprecated = false;
  TypeRef Type;
  nlohmann::ordered_json Default;
  bool Required = false;
  bool ReadOnly = false;
  // What a deprecation says beyond the mark, held apart: few properties have any, and a large
  // description has tens of thousands of properties. Null when all three are empty.
  struct DeprecationTexts {
    std::string Version;
    std::string Sunset;
    std::string Description;
  };
  std::shared_ptr<const DeprecationTexts> Deprecation;
};

// "string", "int", "bool", "binary", "null", "unknown", "float32" or "float64".
struct Primitive {
  std::string Name;
};
// A named type of the module.
struct Reference {
  std::string Target;
};
struct Object {
  std::vector<ObjectProperty> Properties;
};
// Exactly one of the members applies.
struct OneOf {
  std::vector<TypeRef> Types;
};
// All the members apply.
struct AllOf {
  std::vector<TypeRef> Types;
};
struct ArrayOf {
  TypeRef Target;
};
// Text keys to values of the target type.
struct Map {
  TypeRef Target;
};
// The allowed values (JSON scalars, in the description's order) of a base type, which may be
// none.
struct Enum {
  TypeRef Target;
  std::vector<nlohmann::ordered_json> Values;
};

struct Type {
  std::variant<Primitive, Reference, Object, OneOf, AllOf, ArrayOf, Map, Enum> v;

  template <typename K>
  const K* As() const {
    return std::get_if<K>(&v);
  }
  bool IsPrimitive(std::string_view name) const {
    const Primitive* p = As<Primitive>();
    return p && p->Name == name;
  }
};

template <typename K>
TypeRef MakeType(K k) {
  return std::make_shared<const Type>(Type{std::move(k)});
}

// A path or query parameter on its way to becoming options.
struct Parameter {
  std::string Name;
  std::string Description;
  TypeRef Type;
  bool Required = false;
  bool Deprecated = false;
  std::string DeprecatedVersion;
  std::string DeprecatedSunset;
  std::string DeprecatedDescription;
  bool Experimental = false;
};

// An option while the options of one operation are built and renamed. It becomes an `Option`
// record when the operation is made.
struct DraftOption {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Typ;
  std::vector<std::string> Path;
  bool AsArgument = false;
  bool Nullable = false;
  std::string Desc;
  std::vector<std::string> Values;
  bool Required = false;
  bool Deprecated = false;
  bool Experimental = false;
  bool Hidden = false;
  // The length of the path of the object holding the outermost required property above the
  // option (or the option's own); -1 while there is none.
  int RequiredWithin = -1;
  // Why the option takes its value as JSON where its schema names a kind of value no flag
  // type holds; empty for the others.
  std::string Untyped;
  std::string DeprecatedVersion;
  std::string DeprecatedSunset;
  std::string DeprecatedDescription;
};

// The options of one operation while they are built. A query or body list that is not present
// gives the command no query or body flags at all.
struct DraftOptions {
  std::vector<DraftOption> Path;
  std::vector<DraftOption> Query;
  std::vector<DraftOption> Body;
  bool HasQuery = false;
  bool HasBody = false;
  // Why the body's flags were left out while the rest was made; the body is then given whole.
  std::string BodyLeftOut;
};

// The module made from one description.
struct Module {
  std::string Name;
  std::vector<std::string> Namespace;
  std::string SourceType;
  std::map<std::string, TypeRef> NamedTypes;
  std::vector<Operation> Operations;
  std::set<std::string> pathLookup;
  std::vector<std::string> templatedFunctionNames;
  // What working out the options of one operation may cost, in steps (a type entered or an
  // option placed), and what the operation being built has cost so far; no bound while
  // negative. A graph of schemas that name each other can spell out options without end; the
  // bound is the operation's own, so one such body costs no other operation its flags.
  long optionSteps = -1;
  mutable long optionStepsTaken = 0;
  bool optionStepsExceeded() const { return optionSteps >= 0 && optionStepsTaken > optionSteps; }

  // Records the path template with every parameter replaced by "X".
  void addPath(std::string_view path_template);
  // Whether a normalised path (parameters as "X") is one of the module's.
  bool pathExists(const std::string& normalised) const { return pathLookup.contains(normalised); }

  // The options of an operation: one per path parameter, those of each query parameter's type
  // and those of every value the body type can carry. The first error of the walk ends it.
  Expected<DraftOptions> buildOperationOptions(std::string_view path_template,
                                               const std::vector<Parameter>& path_parameters,
                                               const std::vector<Parameter>& query_parameters,
                                               const TypeRef& body) const;
  // The options of a type at a JSON path; `chain` holds the named types followed on the way
  // down, `body` is the body mode and `required` whether the property being walked is required.
  Expected<std::vector<DraftOption>> createOptionsFromTypeWithNull(const TypeRef& type,
                                                                   const std::vector<std::string>& path,
                                                                   const std::vector<std::string>& chain,
                                                                   bool body, bool required) const;
};

// The global flag names, which no option of an operation may take.
bool IsGlobalFlagName(std::string_view name);

// Renames options in place so that none takes a global flag name or the name of an option of
// another kind; `prefix` (the singular module name) goes in front of a global name. Duplicates
// within one kind, nameless options and aliases that collide are errors.
Status handleOptionNameCollision(DraftOptions& options, std::string_view prefix);

// The option that sets the value at the path to null.
DraftOption nullOption(const std::vector<std::string>& path);
// The path's elements that are not branches, list or map steps, joined with "-".
std::string optionPathToName(const std::vector<std::string>& path);
// The distinct type names in order of first appearance, joined with "|".
std::string simplifyMultiType(const std::vector<std::string>& types);
// Fills what the option does not have yet: description, allowed values, deprecation texts;
// sets the required (unless a null option) and deprecated marks.
void setMetadata(DraftOption& option, std::string_view description, const std::vector<std::string>& values,
                 bool required, bool deprecated, std::string_view deprecated_version,
                 std::string_view deprecated_sunset, std::string_view deprecated_description);
// A JSON scalar in its default text form (1, 2.5, true, abc).
std::string ValueText(const nlohmann::ordered_json& value);

}  // namespace kivo::cmd
