// What a run loads of the added API descriptions, told from its arguments before its command
// tree is built (AddedDescriptionsFor); each tree keeps the one it was built for.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs/file.h"

namespace kivo::builder {

struct AddedDescriptionLoad {
  // kListing: the run's words reach no added command, so the root's listing is all it needs.
  enum class Load : std::uint8_t { kAll, kNone, kOne, kListing };
  Load load = Load::kAll;
  std::string only;         // the registration that kOne loads
  bool completing = false;  // the shell's completion requests
  // kListing: the root's added commands show (its help); false when the run's first word is a
  // built-in command, beside which no added command can stand.
  bool root_commands = true;
  std::string first_word;  // that built-in command's word
  // The clock a description's file times are held against (empty: the file system's own).
  fs::FileClock file_clock;
};

}  // namespace kivo::builder
