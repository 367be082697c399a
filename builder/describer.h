// What the command builder needs to give a command its curated help texts.
#pragma once

#include <string_view>

namespace kivo::cli {
class Command;
}

namespace kivo::builder {

class Describer {
 public:
  virtual ~Describer() = default;
  // Fills the help texts of the command at commandPath (its words below the root, joined by
  // single blanks); a path with nothing to say leaves the command as it is.
  virtual void Describe(std::string_view commandPath, cli::Command& command) const = 0;
};

}  // namespace kivo::builder
