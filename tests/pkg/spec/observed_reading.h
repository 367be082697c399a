// What a reading of a description gives that the rest of the program sees, as one text: the
// places and raw extension texts of the main elements, the servers, and the converted operations
// with every field and the conversion's messages (as the cache writes them). Readers that must
// agree give the same text.
#pragma once

#include <sstream>
#include <string>

#include "builder/external_cache.h"
#include "builder/external_ops.h"
#include "pkg/spec/spec.h"

namespace kivo::spec {

inline std::string ObservedReading(const std::string& path, const std::string& text) {
  std::ostringstream out;
  auto doc = LoadSpecFromText(path, text, nullptr);
  if (!doc) return "error: " + doc.error().message();
  const T& d = **doc;
  out << d.Offset << "\n";
  for (const auto& [k, v] : d.Extensions) out << k << "=" << v << "\n";
  for (const auto& s : d.Servers) out << "server " << s.URL << "@" << s.Offset << "\n";
  for (const auto& [p, item] : d.Paths) {
    out << p << "@" << item.Offset << "\n";
    for (const auto& [k, v] : item.Extensions) out << " " << k << "=" << v << "\n";
    for (const auto& [m, op] : item.Operations()) {
      out << " " << m << "@" << op->Offset << "\n";
      for (const auto& [k, v] : op->Extensions) out << "  " << k << "=" << v << "\n";
    }
  }
  for (const auto& [n, s] : d.Components.Schemas) out << n << "@" << s.Offset << "\n";
  cmd::Arena arena;
  auto converted = builder::ConvertAddedDescription("x", path, text, arena);
  if (!converted) return out.str() + "conversion error: " + converted.error().message();
  return out.str() + builder::EncodeCache("x", path, builder::DescriptionStamp{}, *converted);
}

}  // namespace kivo::spec
