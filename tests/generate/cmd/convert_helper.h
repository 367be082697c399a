// Loading and converting an API description the way added descriptions are: the reader, the
// converter with command names from paths, and the operation-model type mapper.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "generate/cmd/naming.h"
#include "generate/cmd/type_mapper.h"
#include "pkg/converter/converter.h"
#include "pkg/spec/spec.h"

namespace kivo::testing_support {

struct Converted {
  // Where the records keep their texts when the caller gave no arena; declared first, it goes
  // last, after the module whose records point into it.
  std::unique_ptr<cmd::Arena> arena;
  cmd::ModulePtr module;
  std::optional<cmd::TypeMapper> mapper;
  std::string warnings;  // the converter's warning lines
  std::string notes;     // the type mapper's notes
};

// The records live as long as `arena`, or, without one, as long as the result.
inline Converted ConvertDocument(const spec::T& doc, const std::string& name, cmd::Arena* arena = nullptr) {
  Converted out;
  if (!arena) arena = (out.arena = std::make_unique<cmd::Arena>()).get();
  out.mapper = cmd::NewTypeMapper(*arena);
  out.mapper->IncludeInternal();
  out.mapper->SayTo([&out](std::string_view text) { out.notes += text; });
  cmd::OwnSignatureNameConfig names;
  cmd::caser casing;
  out.module = converter::BuildModule<cmd::TypeRef, cmd::ModulePtr>(
      name, doc, *out.mapper, names, cmd::NamingFunction({}), casing, false,
      [&out](std::string_view line) { out.warnings += line; });
  out.mapper->SayTo(nullptr);
  return out;
}

}  // namespace kivo::testing_support
