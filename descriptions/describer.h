// What the command builder needs to give a command its curated help texts. It sits here, below
// the builder, so that the builder can take one and the built-in table can be one.
#pragma once

#include <string_view>

namespace kivo::cli {
class Command;
}

namespace kivo::descriptions {

class CommandDescriber {
 public:
  virtual ~CommandDescriber() = default;
  // Fills the help texts of the command at commandPath (its words below the root, joined by
  // single blanks); a path with nothing to say leaves the command as it is.
  virtual void Describe(std::string_view commandPath, cli::Command& command) const = 0;
};

}  // namespace kivo::descriptions
