// What the flag builder asks of the completer: a completion function for an option.
#pragma once

#include "builder/completion/completion.h"

namespace kivo::builder {

using Completer = completion::Completer;
using ValuesFunc = completion::ValuesFunc;

}  // namespace kivo::builder
