// Curated help texts of command groups and the normalising of every command and flag text before
// it reaches the help output.
//
// The table is constant data compiled into the binary: looking a path up is a binary search over
// a sorted array, so having the table costs a run nothing until help is shown. The formatting
// functions allocate only the texts they return; the builder calls them when help is needed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "descriptions/describer.h"

namespace kivo::cli {
class Command;
}

namespace kivo::descriptions {

// Help texts of one command path; an empty text means "not given".
struct commandDescription {
  std::string_view Short = {};
  std::string_view Long = {};
  std::string_view Example = {};
};

// One row of the table: a command path (its words below the root joined by single blanks) and
// its texts.
struct Entry {
  std::string_view Path;
  commandDescription Description;
};

// The built-in table, its rows in byte order of their paths.
std::span<const Entry> Table();

// The texts of a path in a table sorted by path, or null when the table has no row for it.
const commandDescription* Find(std::span<const Entry> table, std::string_view commandPath);

// Describes commands from a table of curated texts.
class Describer final : public CommandDescriber {
 public:
  // The table must be sorted by path and outlive the describer.
  explicit Describer(std::span<const Entry> table) : descriptions(table) {}

  // Replaces the command's Short, Long and Example by the texts the table gives for the path;
  // texts the row leaves empty, and every text of a path without a row, stay as they are.
  void Describe(std::string_view commandPath, cli::Command& command) const override;

  const commandDescription* Lookup(std::string_view commandPath) const {
    return Find(descriptions, commandPath);
  }

 private:
  std::span<const Entry> descriptions;
};

// A describer over the built-in table.
Describer NewDescriber();

// "(Required, Deprecated, Experimental) " with the words of the marks that are set, in this
// order; the empty text when none is set.
std::string formatMetadata(bool required, bool deprecated, bool experimental);

struct FormattedDescription {
  std::string main;  // the text without its note, trimmed of blanks and newlines
  std::string note;  // the text of the first <div class=note>...</div>, untrimmed
};

// Drops carriage returns, expands tabs to four blanks, turns a quote directly before "{" or
// directly after "}" into a backtick, and lifts the first note div out of the text. A note div
// that is never closed is dropped together with everything after it.
FormattedDescription formatDescription(std::string_view text);

// Rewrites the command's Short, Long and Example in place: each non-empty one gets the marks'
// prefix and its main text; Long and Example keep their note at the end, Short drops it.
void FormatCommandDescriptions(cli::Command& command, bool deprecated, bool experimental);

// The usage text of a flag: the marks' prefix, the description with its note on a line
// "Note: ...", backticks shown as "ˋ" (so that the usage names no value type), and, when there
// are allowed values, a last line listing them in double quotes.
std::string FormatFlagDescription(std::string_view description, bool required, bool deprecated,
                                  bool experimental, std::span<const std::string_view> allowedValues);

}  // namespace kivo::descriptions
