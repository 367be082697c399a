// "alias ls" as an options record and a run function: the command fills the record from its run
// and a test calls the run function with its own reader and stream.
#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include "internal/configuration/aliases.h"
#include "platform/errors/error.h"

namespace kivo::standard {

struct AliasLsOptions {
  std::ostream* out = nullptr;
  // Reads the alias file.
  std::function<Expected<std::vector<configuration::AliasEntry>>()> read_aliases;
};

// Writes each alias as "name: expansion", in the file's order.
Status RunAliasLs(const AliasLsOptions& options);

}  // namespace kivo::standard
