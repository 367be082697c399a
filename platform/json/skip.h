// Passing over a container of JSON text that has already been checked as valid, without
// looking at its tokens one by one.
#pragma once

namespace kivo::json::valid {

// The byte after the bracket that closes the object or array opened at `open`, which lies in
// valid text that ends at e at the latest (e when it does not close before). No byte from e
// on is read.
const char* ContainerEnd(const char* open, const char* e);

}  // namespace kivo::json::valid
