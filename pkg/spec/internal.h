// Pieces of the reader shared by its source files.
#pragma once

#include <string_view>

#include "pkg/spec/spec.h"

namespace kivo::spec::detail {

// Extension members: names of at least two characters that begin "x-".
inline bool IsExtensionName(std::string_view name) { return name.size() >= 2 && name.starts_with("x-"); }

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
