// Pieces of the reader shared by its source files.
#pragma once

#include "pkg/spec/spec.h"

namespace kivo::spec::detail {

// Resolves, in place, the references of a freshly decoded document.
void ResolveRefs(T& doc);

// Whether documents are read by the full JSON parser only (for tests that compare the two
// readers); off unless set.
bool& QuickReaderOff();
// How many texts the full parser has read in this process.
int& FullParserRuns();

}  // namespace kivo::spec::detail
