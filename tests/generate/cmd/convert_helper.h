// Loading and converting an API description the way added descriptions are: the reader, the
// converter with command names from paths, and the operation-model type mapper.
#pragma once

#include <string>

#include "generate/cmd/naming.h"
#include "generate/cmd/type_mapper.h"
#include "pkg/converter/converter.h"
#include "pkg/spec/spec.h"

namespace kivo::testing_support {

struct Converted {
  cmd::ModulePtr module;
  cmd::TypeMapper mapper = cmd::NewTypeMapper();
  std::string warnings;  // the converter's warning lines
};

inline Converted ConvertDocument(const spec::T& doc, const std::string& name, cmd::Arena* arena = nullptr) {
  Converted out;
  out.mapper = cmd::NewTypeMapper(arena ? arena : &cmd::Arena::Process());
  out.mapper.IncludeInternal();
  cmd::OwnSignatureNameConfig names;
  cmd::caser casing;
  out.module = converter::BuildModule<cmd::TypeRef, cmd::ModulePtr>(
      name, doc, out.mapper, names, cmd::NamingFunction({}), casing, false,
      [&out](std::string_view line) { out.warnings += line; });
  return out;
}

}  // namespace kivo::testing_support
