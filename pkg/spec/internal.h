// Pieces of the reader shared by its source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/spec/spec.h"

namespace kivo::spec::detail {

// Extension members: names of at least two characters that begin "x-".
inline bool IsExtensionName(std::string_view name) { return name.size() >= 2 && name.starts_with("x-"); }

// The JSON text of a description file's content: YAML (a name ending in ".yml" or ".yaml")
// converted, anything else as it is.
Expected<std::string> JsonTextOf(const std::string& path, std::string content);
// The tree of a JSON text, nested no deeper than the reader allows.
Expected<nlohmann::json> ParseTree(std::string_view text);

// Whether a "swagger": "2.0" document, and the same rewritten as the newer version it maps to.
bool IsSwagger2(const nlohmann::json& doc);
nlohmann::json Swagger2ToOpenAPI3(const nlohmann::json& doc);

// Whether a JSON text may hold a "$ref" to another file (a cheap look, which can say yes wrongly).
bool HasReferenceToFile(std::string_view text);
// Takes what the document's references to other files name into the document (see bundle.cpp),
// a document of the older version (`older`) into its own definitions, parameters and responses.
// `entry_bytes` is the size of the file the document was read from; the paths of the other
// files read are added to `read`.
Status BundleFiles(nlohmann::json& doc, const std::string& entry_path, std::size_t entry_bytes, bool older,
                   std::vector<std::string>* read);

// Resolves, in place, the references of a freshly decoded document.
void ResolveRefs(T& doc);

// Reads the records straight from JSON text, without a tree; false (and a document to be
// dropped) for anything it leaves to the tree readers.
bool PullRead(std::string_view text, T& doc);

// Which readers may read a document: all (the pull reader first), the tree readers only (the
// quick one first), or the full parser only; for tests that compare them.
enum class Readers { kAll, kTrees, kFullParser };
Readers& ReadersInUse();
// How many texts the tree readers have read in this process.
int& TreeReads();

// How many texts the full parser has read in this process.
int& FullParserRuns();

}  // namespace kivo::spec::detail
