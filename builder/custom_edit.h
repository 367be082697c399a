// The interactive edit as an options record and a run function: the command fills the record
// from its flags and run, and a test calls the run function with its own session and editor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "builder/invoker.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::builder {

struct EditOptions {
  context::Context ctx;
  // The methods of the operation that fetches the resource and of the one that writes it back.
  std::string_view fetch_method;
  std::string_view modify_method;
  // The session of the run: its settings, output and invoker.
  std::function<Expected<std::unique_ptr<Session>>()> new_session;
  // The path of the resource, from the arguments and flags; asked once the session is open.
  std::function<Expected<std::string>()> resource_path;
  // Hands the text to the user's editor and gives what was saved.
  std::function<Expected<std::string>(std::string_view text)> edit;
};

// Fetches the resource, has it edited, and writes it back (as a JSON Patch for PATCH) unless
// nothing changed.
Status RunEdit(const EditOptions& options);

}  // namespace kivo::builder
