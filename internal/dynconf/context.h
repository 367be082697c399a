// Contexts: named sets of connection settings kept in "contexts.yml", the token cache
// "cache.yml", the OAuth client-credentials exchange and the on-premise session login.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/dynconf/contexts_edited.h"
#include "internal/dynconf/value.h"
#include "platform/errors/error.h"
#include "platform/tls/tls.h"

namespace kivo::dynconf {

inline constexpr std::string_view kContextsFile = "contexts.yml";
inline constexpr std::string_view kCacheFile = "cache.yml";

// A named property map of connection settings; "headers" holds a map of header names to texts.
class Context {
 public:
  Context() = default;
  explicit Context(Map props) : props(std::move(props)) {}

  // Sets every property with a name and a non-null value; gives the names set, in order.
  StringList Update(const Map& properties);
  Status Validate() const;
  // The "headers" as texts, or none when absent.
  std::optional<StringMap> Headers() const;
  // The header of exactly that name, "" when absent.
  Expected<std::string> GetHeader(std::string_view name) const;
  void SetHeader(std::string_view name, std::string value);
  void DeleteHeader(std::string_view name);
  // A text property, "" when absent; another type is "context field '%s' is not a string".
  Expected<std::string> GetString(std::string_view name) const;

  Map props;
};

// The credential rules: an Authorization header excludes an OAuth client, and an OAuth client
// needs both its id and secret.
Status ValidateAuthCredentials(const Context& context);

// Cached values with a time to live, in "cache.yml".
class CacheHandler {
 public:
  struct Entry {
    std::string value;
    int64_t expires_at = 0;  // Unix seconds
  };
  // "" without error when there is no live entry. Drops expired entries (and rewrites the file
  // when it did).
  Expected<std::string> Get(std::string_view key);
  Status Set(std::string_view key, std::string value, int64_t seconds_to_live);
  const std::map<std::string, Entry, std::less<>>& store() const { return store_; }

 private:
  friend Expected<std::shared_ptr<CacheHandler>> NewCacheHandler();
  std::map<std::string, Entry, std::less<>> store_;
  std::mutex store_lock_;
};
Expected<std::shared_ptr<CacheHandler>> NewCacheHandler();

// Reads the store of "cache.yml" text (for the handler and tests).
Expected<std::map<std::string, CacheHandler::Entry, std::less<>>> DecodeCache(std::string_view text,
                                                                              const std::string& path);

// "contexts.yml" in memory. A file as the writer writes it is read without decoding its
// contexts: each is decoded when a run first asks for it, and the others are written back as
// they were read.
class ContextHandler {
 public:
  std::string Current;
  std::shared_ptr<CacheHandler> Cache;

  // The names of the contexts, in byte order.
  std::vector<std::string> Names() const;
  // Whether there is a context of that name (a null entry of the file counts).
  bool Contains(std::string_view name) const;
  // Contains, logging the find.
  bool Exists(std::string_view name) const;
  // The context of that name; none when there is none or its entry is null.
  std::shared_ptr<Context> Get(std::string_view name) const;
  std::shared_ptr<Context> GetCurrent() const;
  // Adds or replaces a context; none makes a null entry.
  void Set(std::string name, std::shared_ptr<Context> context);
  // A text property of a context as Context::GetString gives it ("" for a null entry), read
  // without decoding the context.
  Expected<std::string> GetString(std::string_view context_name, std::string_view property) const;
  // The same of the context at that position of Names().
  Expected<std::string> GetString(size_t position, std::string_view property) const;
  Status Use(std::string_view name);
  std::string Clear();
  // The removed name and whether it was current.
  Expected<std::pair<std::string, bool>> Remove(std::string_view name);
  Status Rename(std::string_view old_name, std::string_view new_name);
  Status Save() const;
  // Puts an "Authorization" header from the OAuth client of context (fetched or cached) into
  // it, in memory only.
  Status ExchangeClientCredentials(const std::shared_ptr<Context>& context);

  // The YAML text of the handler.
  std::string Encode() const;

 private:
  friend Expected<std::shared_ptr<ContextHandler>> NewContextHandler();
  struct Entry {
    // Decoded, or made by this run; written by the writer.
    mutable std::shared_ptr<Context> context;
    mutable bool decoded = true;
    // Until decoded: the entry's lines as read, and whether it is a null entry.
    std::string_view text;
    bool null_entry = false;
    // Lines as a person wrote them: the indent of its properties, whether a merge key takes in
    // more, and the lines of the entries whose anchors it uses.
    bool edited = false;
    EditedProperties properties;
    std::vector<std::string_view> anchored_before;
  };
  const Entry* Find(std::string_view name) const;
  Expected<std::string> EntryString(std::string_view context_name, const Entry& entry,
                                    std::string_view property) const;
  std::vector<std::pair<std::string, Entry>>::iterator Position(std::string_view name);
  // The whole file through the full reader, every context decoded.
  Status DecodeAll(std::string_view text);
  // In byte order of the names.
  std::vector<std::pair<std::string, Entry>> contexts_;
  // The file as read, which the entries not decoded point into.
  std::shared_ptr<const std::string> source_;
  // The file is not in the writer's form: writing it decodes every entry, as the full reader does.
  bool edited_ = false;
  // Of such a file, the pairs of its entries' lines as they were read.
  std::vector<EditedPair> edited_pairs_;
};
Expected<std::shared_ptr<ContextHandler>> NewContextHandler();

Status CreateContext(std::string_view name, const Map& properties);
Expected<bool> ContextExists(std::string_view name);
Status UpdateContext(std::string_view name, const Map& properties);
// The removed name and whether it was the current context.
Expected<std::pair<std::string, bool>> RemoveContext(std::string_view name);
Expected<std::string> UseContext(std::string_view name);
Expected<std::string> ClearContext();
Status RenameContext(std::string_view old_name, std::string_view new_name);

// Reads user and password from the console when not given.
struct LoginPrompts {
  std::function<void(const std::string&)> print;
  std::function<std::string()> read_line;
  std::function<std::string()> read_password;
};
// The prompts of a command: said on `out`, the user read from `in`; both outlive the prompts.
LoginPrompts StreamPrompts(std::ostream& out, std::istream& in);
Status LoginContext(const tls::Settings& tls, std::string_view context_name, std::string user,
                    std::string password, const LoginPrompts& prompts);

// Whether a token (with or without "Bearer ") expires within 10 seconds; a value that is not a
// three-part token is an error.
Expected<bool> IsExpiredJWT(std::string_view value);
// The token request of the client-credentials flow: the "Authorization" value.
Expected<std::string> RequestAccessToken(const std::string& server, const std::string& id,
                                         const std::string& secret);
// The cache key of an OAuth client: "header:authorization:" and SHA-256 of server:id:secret.
std::string OAuthCacheKey(const std::string& server, const std::string& id, const std::string& secret);

}  // namespace kivo::dynconf
