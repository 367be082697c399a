// YAML documents to and from setting values. Plain scalars are typed by the YAML 1.2 core
// schema (so "on" and "yes" stay texts); quoted scalars are always texts.
#pragma once

#include <string>
#include <string_view>

#include "internal/dynconf/value.h"
#include "platform/errors/error.h"

namespace kivo::dynconf {

// The first document of text; an empty document (or only comments) is no value. Errors read
// "yaml: line N: reason".
Expected<Value> ParseYaml(std::string_view text);
// A block-style document of value (maps with keys in byte order), ending in a line end. Texts
// that would read back as another type are quoted.
std::string EmitYaml(const Value& value);

// The core-schema type of one plain scalar.
Value ResolvePlainScalar(const std::string& text);

}  // namespace kivo::dynconf
