// Command-line flags: typed values, flag sets, parsing and usage lines, with the behaviour of the
// de-facto standard flag package of nested-command tools (interspersed flags, "--" ends flags,
// combined shorthands, --name=value and --name value, slices read as CSV records).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::cli {

// The value behind a flag. Set receives each occurrence's text; String gives the current value
// in its printed form (also used for the default shown in help); Type names the kind.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  virtual Status Set(std::string_view text) = 0;
  virtual std::string Type() const = 0;
};

// Values that hold a list of texts (slices, arrays, maps) expose it for completion and settings.
class SliceValue {
 public:
  virtual ~SliceValue() = default;
  virtual std::vector<std::string> GetSlice() const = 0;
};

using FlagAnnotations = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct Flag {
  std::string Name;
  std::string Shorthand;
  std::string Usage;
  std::unique_ptr<cli::Value> Value;
  std::string DefValue;
  bool Changed = false;
  std::string NoOptDefVal;  // value used when the flag is given without one ("true" for booleans)
  std::string Deprecated;
  bool Hidden = false;
  FlagAnnotations Annotations;
  // The value is sent on as text (a query, a header, a JSON body): bytes that are not UTF-8 are
  // refused when the flag is parsed, instead of reaching the server replaced or garbled.
  bool TextOnly = false;

  const std::vector<std::string>* Annotation(std::string_view key) const;
  void SetAnnotation(std::string key, std::vector<std::string> values);
};

// Built-in value kinds. Each keeps its state in the value object itself; the typed getters of
// FlagSet read it back.
std::unique_ptr<Value> NewBoolValue(bool def);
std::unique_ptr<Value> NewIntValue(int64_t def);
std::unique_ptr<Value> NewStringValue(std::string def);
std::unique_ptr<Value> NewStringSliceValue(std::vector<std::string> def);
std::unique_ptr<Value> NewStringArrayValue(std::vector<std::string> def);
std::unique_ptr<Value> NewStringToStringValue(std::map<std::string, std::string> def);

// Integer text as the flag package reads it: decimal, 0x/0o/0b prefixes, a leading 0 for octal,
// underscores between digits.
Expected<int64_t> ParseInt(std::string_view text);
Expected<bool> ParseBool(std::string_view text);
Expected<double> ParseFloat(std::string_view text);

class FlagSet {
 public:
  explicit FlagSet(std::string name = "");
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& Name() const { return name_; }
  // No two sets of one process have the same serial, even when one is made where another was
  // freed: with Size (a set only grows) it tells whether a set is still the one read before.
  std::uint64_t Serial() const { return serial_; }

  // Defining flags. The set owns its flags; adding a flag that another set owns (AddFlag) shares it.
  Flag* VarP(std::unique_ptr<Value> value, std::string name, std::string shorthand, std::string usage);
  Flag* BoolP(std::string name, std::string shorthand, bool def, std::string usage);
  Flag* IntP(std::string name, std::string shorthand, int64_t def, std::string usage);
  Flag* StringP(std::string name, std::string shorthand, std::string def, std::string usage);
  Flag* StringSliceP(std::string name, std::string shorthand, std::vector<std::string> def, std::string usage);
  Flag* StringArrayP(std::string name, std::string shorthand, std::vector<std::string> def, std::string usage);
  Flag* StringToStringP(std::string name, std::string shorthand, std::map<std::string, std::string> def,
                        std::string usage);

  void AddFlag(std::shared_ptr<Flag> flag);  // no-op when a flag of that name exists
  void AddFlagSet(const FlagSet& other);     // adds every flag of other not yet present

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(std::string_view shorthand) const;
  std::shared_ptr<Flag> Shared(std::string_view name) const;

  Status Set(std::string_view name, std::string_view value);
  Status MarkHidden(std::string_view name);
  Status MarkDeprecated(std::string_view name, std::string message);
  Status SetAnnotation(std::string_view name, std::string key, std::vector<std::string> values);

  Expected<bool> GetBool(std::string_view name) const;
  Expected<int64_t> GetInt(std::string_view name) const;
  Expected<std::string> GetString(std::string_view name) const;
  Expected<std::vector<std::string>> GetStringSlice(std::string_view name) const;
  Expected<std::map<std::string, std::string>> GetStringToString(std::string_view name) const;

  // Parses the arguments; flags and plain arguments may be mixed, "--" ends the flags.
  // Deprecation notices are written to `notices`.
  Status Parse(const std::vector<std::string>& args, std::ostream& notices);
  bool Parsed() const { return parsed_; }
  const std::vector<std::string>& Args() const { return args_; }

  // Flags in name order (when sorting) or in definition order.
  std::vector<Flag*> Flags() const;
  void VisitAll(const std::function<void(Flag&)>& fn) const;
  bool HasFlags() const { return !order_.empty(); }
  bool HasAvailableFlags() const;
  std::size_t Size() const { return order_.size(); }

  // The usage lines of the visible flags, aligned, one per line.
  std::string FlagUsages() const;

  bool SortFlags = true;
  // When set, unknown flags are kept among the arguments instead of failing the parse.
  bool UnknownFlagsAllowed = false;

 private:
  Status SetFlag(Flag& flag, std::string_view value, std::ostream& notices);
  Status ParseLong(const std::string& arg, std::vector<std::string>& rest, std::ostream& notices);
  Status ParseShort(const std::string& arg, std::vector<std::string>& rest, std::ostream& notices);

  std::string name_;
  std::vector<std::shared_ptr<Flag>> order_;
  std::map<std::string, Flag*, std::less<>> by_name_;
  std::uint64_t serial_;
  bool parsed_ = false;
  std::vector<std::string> args_;
};

// The name shown for a flag's value in usage lines, and the usage text without the back-quotes
// that name it.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag);

// CSV records as flag values use them.
Expected<std::vector<std::string>> ReadCSVRecord(std::string_view text);
std::string WriteCSVRecord(const std::vector<std::string>& fields);

}  // namespace kivo::cli
