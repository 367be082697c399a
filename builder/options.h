// Flags from options: every option of an operation becomes a flag (or the positional argument)
// whose value is written straight into the value tree of its option set (path, query or body)
// at the place its JSON path names. The request is read from those trees (request.cpp).
#pragma once

#include <cstdio>
#include <istream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/completer.h"
#include "generate/cmd/operation.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"
#include "platform/url/url.h"

namespace kivo::builder {

// The intersection of two branch selections ("-0,1" and "-1,2" give "-1"); empty when they
// share nothing, the other one when either is empty.
std::string FindBranchIntersection(std::string_view a, std::string_view b);

// A file named on the command line, opened while the command line is parsed and read once.
struct InputFile {
  std::string name;  // as typed
  std::FILE* file = nullptr;
  ~InputFile();
  Expected<std::string> ReadAll();
};
Expected<std::shared_ptr<InputFile>> OpenInputFile(std::string_view name);

// A request body read once by the invoker.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to n bytes; 0 at the end.
  virtual Expected<std::size_t> Read(char* buf, std::size_t n) = 0;
  // The file behind a body read from a named file, handed over once (a second call gives none),
  // so the sender can seek in it, tell its size and upload it in pieces instead of streaming it.
  virtual std::shared_ptr<InputFile> TakeFile() { return nullptr; }
  // The bytes of a body built in memory, handed over once without a copy.
  virtual std::optional<std::string> TakeBytes() { return std::nullopt; }
};
std::shared_ptr<BodyReader> StringBody(std::string bytes);
std::shared_ptr<BodyReader> FileBody(std::shared_ptr<InputFile> file);
std::shared_ptr<BodyReader> StreamBody(std::istream& in);
Expected<std::string> ReadBody(BodyReader& body);

struct indexState {
  std::vector<int64_t> indexes;  // one counter per "[]" level, outermost first
  std::size_t cursor = 0;        // the level the next empty value climbs from
};

struct nullableIndexGroup {
  std::size_t arrayCount = 0;
  std::vector<indexState*> states;
};

struct nullableRef {
  std::size_t prefixLen = 0;
  std::string selection;  // "null" or "value"
  nullableIndexGroup* indexGroup = nullptr;
};

struct branchInfo {
  std::size_t at = 0;
  std::string name;
};

struct optionMetadata {
  bool deprecated = false;
  std::string useInstead;
  std::string branch;
  bool required = false;
  // Demanded only when a member of the object is given: the length of that object's path.
  std::size_t requiredWithin = 0;
  bool experimental = false;
  bool hidden = false;
  cli::CompletionFunc completion;
  std::string deprecatedVersion, deprecatedSunset, deprecatedDescription;
};

class optionSet;

// The flag value of one option (shared by the option's alias flags).
class optionValue final : public cli::Value {
 public:
  std::string String() const override;
  Status Set(std::string_view text) override;
  std::string Type() const override;

  optionSet* ref = nullptr;
  std::string name;
  std::vector<std::string> path;  // without branch elements
  std::string typ;
  indexState* state = nullptr;
  bool arrayInPath = false;
  std::size_t keyCount = 0;
  std::vector<branchInfo> branches;
  std::vector<nullableRef> nullables;
  std::vector<cli::Flag*> requiredBy;
  bool isSet = false;
  cli::Flag* own = nullptr;  // the option's own flag, marked changed when an alias is used

 private:
  struct Parsed {
    nlohmann::json value;
    std::vector<std::string> keys;
  };
  Expected<std::string> resolveType(std::string_view text) const;
  Expected<std::vector<Parsed>> parse(std::string_view text) const;
  Expected<nlohmann::json> convert(std::string_view typ, std::string_view text) const;
};

struct Argument {
  std::string name;
  std::string variableName;
};

class optionSet {
 public:
  nlohmann::json x;  // the value tree; null while nothing is set
  bool hasX = false;
  bool isSet = false;
  std::optional<Argument> argument;
  cli::FlagSet fset;
  std::vector<std::string> order;  // flag names in the order they were added
  std::map<std::string, std::unique_ptr<indexState>> indexRefs;
  std::map<std::string, std::vector<std::string>> branchNames;
  std::map<std::string, std::string> nullableRefs;
  std::map<std::string, std::string> usedBranches;
  std::map<std::string, optionMetadata> meta;
  int binaryCount = 0;
  std::vector<std::shared_ptr<InputFile>> files;  // binary values; the tree holds their index
  std::vector<std::unique_ptr<nullableIndexGroup>> groups;
  std::vector<optionValue*> values;
  // Object and list parts of a multipart body say that they are JSON, as the API descriptions
  // a user adds mean them; the built-in operations send them as they always have, sniffed.
  bool jsonParts = false;

  Status set(const std::vector<std::string>& path, nlohmann::json value);
  // The value at the path (elements "[n]" index lists), or null when absent.
  Expected<const nlohmann::json*> traverse(const std::vector<std::string>& path) const;
  cli::FlagSet& Flags() { return fset; }

  // Adds the "file" flag that reads the body from a file.
  void addFileOption();
  // The file given for the whole body (the "file" flag or a nameless binary option), taken out.
  std::shared_ptr<InputFile> consumeFileValue();
  Expected<std::string> JSON(BodyReader* source);
  Expected<std::pair<std::string, std::string>> Multipart();  // body, content type
  // The value tree as a form body, each property written as `encoding` says (see
  // cmd::Operation::BodyEncoding).
  Expected<std::string> Form(cmd::Strings encoding);
};

// A JSON text as a tree whose numbers are raw JSON nodes holding the text they were written
// with, so that writing the tree out again sends them unchanged.
Expected<nlohmann::json> ExactJSON(std::string_view text);

// A value written into the tree for an opened file: its index in optionSet::files.
bool IsFileValue(const nlohmann::json& v);
// Texts unchanged, integers in decimal, floats shortest, booleans "true"/"false".
std::string PlainText(const nlohmann::json& v);

inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

class CommandOptions {
 public:
  std::string pathTemplate;
  std::string baseContentType;
  cmd::Strings formEncoding;  // how a form body's properties are written
  bool binaryResponse = false;
  bool resumable = false;
  Completer* completer = nullptr;
  std::unique_ptr<optionSet> path, query, header, body;

  void ConfigureOptions(cli::Command& cmd);
  Expected<std::string> Path(const std::vector<std::string>& args) const;
  std::vector<std::string> pathValues() const;
  url::Values Query() const;
  std::vector<std::pair<std::string, std::string>> Header() const { return {}; }
  struct BodyResult {
    std::shared_ptr<BodyReader> body;
    std::string contentType;
  };
  Expected<BodyResult> Body(std::istream* input);
  struct Source {
    std::shared_ptr<BodyReader> reader;
    bool resumable = false;
  };
  Expected<Source> ConsumeFileOrStdin(std::istream* input);
  // Whether the "file" flag gives the body.
  bool BodyFileGiven() const;
  // A JSON or raw body given whole (the "file" flag, or input to read when `input`) holds the
  // members that the required body options stand for, so those are no longer demanded of `cmd`;
  // the required path and query options still are.
  void ExcuseRequiredBodyOptions(cli::Command& cmd, bool input);
  // Demands of `cmd` the required options below an object that may be left out, for each such
  // object of which a member was given; an object set to null demands none of its members.
  void DemandRequiredWithinGivenObjects(cli::Command& cmd);
};

std::unique_ptr<CommandOptions> BuildCommandOptions(const cmd::Operation& op, Completer* completer,
                                                    bool pathOnly);
// The use word's argument part (" <name>"), known without building any flag.
std::string ArgumentSuffix(const cmd::Operation& op);
void AddResumableOption(cli::Command& cmd, CommandOptions& options);
void AddStandardFlags(cli::FlagSet& flags);

}  // namespace kivo::builder
