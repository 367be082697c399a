// Pieces of the hand-written commands that sit beside the generated ones: the article of a
// noun in help texts, the body an interactive edit sends back, and fresh export tokens.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::builder {

// "an" before a, e, i and o (either case), else "a" (also for "u" and the empty word).
std::string article(std::string_view word);

// The body of the write-back after an edit: for PATCH the RFC 6902 patch from the fetched to
// the edited document (an edited text that is not JSON fails), else the edited bytes as they are.
Expected<std::string> editBody(std::string_view method, std::string_view fetched, std::string_view edited);

// A random version-4 UUID in its 36-character lower-case form.
Expected<std::string> newUUID();

}  // namespace kivo::builder
