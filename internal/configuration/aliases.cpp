#include "internal/configuration/aliases.h"

#include <functional>

#include "internal/dynconf/value.h"
#include "internal/dynconf/yaml_value.h"
#include "internal/envutil/envutil.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::configuration {

const Error& ErrInvalidArgument() {
  static const Error e = Error::Kind("invalid argument", "invalid-argument");
  return e;
}

const Error& ErrNotFound() {
  static const Error e = Error::Kind("not found", "not-found");
  return e;
}

namespace {

Error Wrapped(const Error& base, std::string detail) {
  return Error::Wrap(base.message() + ": " + detail, base);
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 1; i < words.size(); ++i) out += (i > 1 ? " " : "") + words[i];
  return out;
}

Error NotAliasList(const std::string& why) {
  return Error(gofmt::Sprintf("could not parse content of aliases yaml '%s': %s",
                              envutil::GetFilePath(kAliasesFile), why));
}

// Runs change on the entries while holding the file's lock, creating the folder and an empty
// file when missing; the file is rewritten only when change succeeds and asks for it.
Status Modify(const std::function<Expected<bool>(std::vector<AliasEntry>&)>& change) {
  auto lock = envutil::LockConfigFile(kAliasesFile);
  if (!lock) return errors::Fail(lock.error());
  if (!envutil::ConfigFileExists(kAliasesFile)) {
    if (auto st = envutil::WriteConfigFile(kAliasesFile, ""); !st) return st;
  }
  auto entries = GetAliases();
  if (!entries) return errors::Fail(entries.error());
  auto write = change(*entries);
  if (!write) return errors::Fail(write.error());
  if (!*write) return {};
  return envutil::WriteConfigFile(kAliasesFile, EncodeAliases(*entries));
}

}  // namespace

std::string EncodeAliases(const std::vector<AliasEntry>& entries) {
  if (entries.empty()) return "";
  dynconf::List list;
  for (const auto& e : entries) {
    dynconf::AnyKeyMap m;
    for (const auto& [name, expansion] : e.aliases)
      m.emplace_back(dynconf::Value(name), dynconf::Value(expansion));
    list.emplace_back(std::move(m));
  }
  return dynconf::EmitYaml(dynconf::Value(std::move(list)));
}

Expected<std::vector<AliasEntry>> DecodeAliases(std::string_view text) {
  auto doc = dynconf::ParseYaml(text);
  if (!doc) return errors::Fail(Error::Wrap(NotAliasList(doc.error().message()).message(), doc.error()));
  std::vector<AliasEntry> out;
  if (doc->IsNull()) return out;
  if (doc->kind() != dynconf::Value::Kind::kList) return errors::Fail(NotAliasList("not a list of aliases"));
  for (const auto& item : doc->AsList()) {
    AliasEntry entry;
    auto scalar = [](const dynconf::Value& v) {
      return !v.IsMapLike() && v.kind() != dynconf::Value::Kind::kList &&
             v.kind() != dynconf::Value::Kind::kStringList;
    };
    if (item.kind() == dynconf::Value::Kind::kMap) {
      for (const auto& [k, v] : item.AsMap()) {
        if (!scalar(v)) return errors::Fail(NotAliasList("the alias '" + k + "' is not a text"));
        entry.aliases.emplace_back(k, v.IsNull() ? "" : v.Text());
      }
    } else if (item.kind() == dynconf::Value::Kind::kAnyKeyMap) {
      for (const auto& [k, v] : item.AsAnyKeyMap()) {
        if (!scalar(k) || !scalar(v)) return errors::Fail(NotAliasList("an alias is not a text"));
        entry.aliases.emplace_back(k.Text(), v.IsNull() ? "" : v.Text());
      }
    } else if (!item.IsNull()) {
      return errors::Fail(NotAliasList("an entry is not a mapping"));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Expected<std::vector<AliasEntry>> GetAliases() {
  auto text = envutil::ReadConfigFile(kAliasesFile);
  if (!text) {
    if (text.error().kind() == envutil::kNotExist) return std::vector<AliasEntry>{};
    return errors::Fail(text.error());
  }
  return DecodeAliases(*text);
}

Expected<std::optional<std::string>> GetAliasIfExist(std::string_view name) {
  auto entries = GetAliases();
  if (!entries) return errors::Fail(entries.error());
  for (const auto& e : *entries) {
    for (const auto& [alias, expansion] : e.aliases) {
      if (alias == name) return std::optional<std::string>(expansion);
    }
  }
  return std::optional<std::string>();
}

Status AddAlias(const std::vector<std::string>& words) {
  if (words.empty()) return errors::Fail(Wrapped(ErrInvalidArgument(), "no alias name given"));
  const std::string& name = words[0];
  if (name == "alias")
    return errors::Fail(Wrapped(ErrInvalidArgument(), gofmt::Sprintf("Invalid alias name \"%s\"", name)));
  return Modify([&](std::vector<AliasEntry>& entries) -> Expected<bool> {
    for (const auto& e : entries) {
      for (const auto& [alias, expansion] : e.aliases) {
        if (alias == name) {
          return errors::Fail(Wrapped(
              ErrInvalidArgument(),
              gofmt::Sprintf("Alias with name \"%s\" already exists, please use a different name", name)));
        }
      }
    }
    entries.push_back(AliasEntry{{{name, JoinWords(words)}}});
    return true;
  });
}

Status UpdateAlias(const std::vector<std::string>& words) {
  if (words.empty()) return errors::Fail(Wrapped(ErrInvalidArgument(), "no alias name given"));
  const std::string& name = words[0];
  return Modify([&](std::vector<AliasEntry>& entries) -> Expected<bool> {
    bool changed = false;
    for (auto& e : entries) {
      for (auto& [alias, expansion] : e.aliases) {
        if (alias == name) {
          expansion = JoinWords(words);
          changed = true;
        }
      }
    }
    if (!changed)
      return errors::Fail(
          Wrapped(ErrNotFound(), gofmt::Sprintf("Alias with name \"%s\" does not exist", name)));
    return true;
  });
}

Status RmAlias(std::string_view name) {
  return Modify([&](std::vector<AliasEntry>& entries) -> Expected<bool> {
    bool removed = false;
    for (auto& e : entries) {
      removed |= std::erase_if(e.aliases, [&](const auto& a) { return a.first == name; }) > 0;
    }
    // An entry left without names goes too (only a hand-edited entry holds several).
    std::erase_if(entries, [](const AliasEntry& e) { return e.aliases.empty(); });
    if (!removed)
      return errors::Fail(
          Wrapped(ErrNotFound(), gofmt::Sprintf("Alias with name \"%s\" doesn't exist", name)));
    return true;
  });
}

}  // namespace kivo::configuration
