#include "internal/externalspecsmgr/externalspecsmgr.h"

#include <cctype>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>

#include "internal/envutil/envutil.h"
#include "internal/log/message.h"
#include "pkg/spec/spec.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/encode.h"
#include "platform/json/json.h"
#include "platform/yaml/source_text.h"
#include "platform/yaml/yaml.h"

namespace kivo::externalspecsmgr {
namespace {

std::string Absolute(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return a.lexically_normal().string();
}

Expected<std::map<std::string, std::string>> Load(const std::string& text) {
  std::map<std::string, std::string> out;
  auto v = yaml::Parse(text);
  if (!v) return std::unexpected(v.error());
  if (v->is_null()) return out;
  if (!v->is_map())
    return std::unexpected(Error("yaml: unmarshal errors: cannot unmarshal into map[string]string"));
  for (size_t i = 0; i < v->size(); ++i) {
    const yaml::Value& k = v->key(i);
    const yaml::Value& val = v->value(i);
    if (!val.is_text() && !val.is_null())
      return std::unexpected(
          Error("yaml: unmarshal errors: cannot unmarshal " + val.ToString() + " into string"));
    out[k.is_text() ? k.text() : k.ToString()] = val.is_text() ? val.text() : "";
  }
  return out;
}

}  // namespace

namespace {

// The title and version under "info" of a JSON text that is known to be valid, read without a
// tree (a description can be many megabytes); a version written as a number keeps its text.
Info InfoOfJson(std::string_view text, bool& numeric_version) {
  Info info;
  numeric_version = false;
  (void)json::ForEachMember(text, [&](const json::Member& top) {
    if (top.key != "info" || json::KindOf(top.value) != json::Kind::kObject) return true;
    (void)json::ForEachMember(top.value, [&](const json::Member& m) {
      const json::Kind kind = json::KindOf(m.value);
      if (m.key == "title" && kind == json::Kind::kString) info.Title = json::Unquote(m.value).value_or("");
      if (m.key == "version" && kind == json::Kind::kString) info.Version = json::Unquote(m.value).value_or("");
      if (m.key == "version" && kind == json::Kind::kNumber) {
        info.Version = std::string(m.value);
        numeric_version = true;
      }
      return true;
    });
    return true;
  });
  return info;
}

}  // namespace

Expected<Info> getMeta(const std::string& path) {
  auto data = fs::ReadRegularFile(path, fs::kMaxDescriptionFileSize);
  if (!data) return std::unexpected(data.error());
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  std::string ext =
      dot != std::string::npos && (sep == std::string::npos || dot > sep) ? path.substr(dot) : "";
  auto fail = [&](const Error& cause) { return std::unexpected(gofmt::Errorf("couldn't parse %s: %w", path, cause)); };
  // A version may be written as a number (1.0); the name keeps it as the file writes it, so
  // numbers are taken as their text in the file, never as a value printed again.
  Info info;
  bool numeric_version = false;
  if (ext == ".yml" || ext == ".yaml") {
    // As JSON text, straight from the YAML where it can be, so that a large description is
    // never held as a tree.
    auto plain = yaml::PlainJsonText(*data);
    if (!plain) return fail(plain.error());
    std::string text;
    if (*plain) {
      text = std::move(**plain);
    } else {
      auto j = yaml::YamlToJson(*data);
      if (!j) return fail(j.error());
      auto encoded = json::Marshal(*j);
      if (!encoded) return fail(encoded.error());
      text = std::move(*encoded);
    }
    info = InfoOfJson(text, numeric_version);
    if (numeric_version) info.Version = yaml::ScalarSourceText(*data, {"info", "version"}).value_or(info.Version);
  } else if (ext == ".json") {
    if (auto c = spec::CheckNoNulOutsideStrings(*data); !c) return fail(c.error());
    if (auto c = json::Check(*data); !c) return fail(c.error());
    info = InfoOfJson(*data, numeric_version);
  } else {
    return std::unexpected(gofmt::Errorf("unknown file-extension %s", ext));
  }
  info.Title = std::string(ascii::Trim(info.Title, " "));
  info.Version = std::string(ascii::Trim(info.Version, " "));
  return info;
}

Expected<std::string> ExtractSpecNameFromAPISpecification(const std::string& path) {
  auto info = getMeta(path);
  if (!info) return std::unexpected(info.error());
  if (info->Title.empty()) return std::unexpected(Error("API Specification doesn't have a title field"));
  std::string name = info->Title;
  if (!info->Version.empty()) name += "-" + info->Version;
  for (char& c : name) c = c == ' ' ? '-' : ascii::ToLower(c);
  return name;
}

namespace {

// The registry as the file holds it, made empty when it is missing.
Expected<std::map<std::string, std::string>> ReadRegistry() {
  if (!envutil::ConfigFileExists(kSpecsFile)) {
    if (auto s = envutil::WriteConfigFile(kSpecsFile, ""); !s) return std::unexpected(s.error());
  }
  auto text = envutil::ReadConfigFile(kSpecsFile);
  if (!text) return std::unexpected(text.error());
  auto specs = Load(*text);
  if (!specs) {
    return std::unexpected(Error::Wrap(gofmt::Sprintf("could not parse content of specs yaml '%s': %s",
                                                      envutil::GetFilePath(kSpecsFile), specs.error().message()),
                                       specs.error()));
  }
  return specs;
}

Expected<envutil::ConfigFileLock> LockRegistry() {
  return envutil::LockPrivateFile(envutil::GetFilePath(kSpecsFile), "", /*secret=*/false);
}

// Takes the lock of "specs.yml" and reads the file again under it, so that a change is made to
// what the file holds now and not to what it held when this run first read it: two runs at once
// then never lose each other's change. The lock lasts until the change is written.
Expected<envutil::ConfigFileLock> LockAndReload(std::map<std::string, std::string>& specs) {
  auto lock = LockRegistry();
  if (!lock) return std::unexpected(lock.error());
  auto fresh = ReadRegistry();
  if (!fresh) return std::unexpected(fresh.error());
  specs = std::move(*fresh);
  return std::move(*lock);
}

}  // namespace

Expected<SpecManager> SpecManager::NewSpecManager() {
  // The empty file is made under the lock: made without it, it could replace what another run
  // has just written.
  if (!envutil::ConfigFileExists(kSpecsFile)) {
    auto lock = LockRegistry();
    if (!lock) return std::unexpected(lock.error());
    if (!envutil::ConfigFileExists(kSpecsFile)) {
      if (auto s = envutil::WriteConfigFile(kSpecsFile, ""); !s) return std::unexpected(s.error());
    }
  }
  auto specs = ReadRegistry();
  if (!specs) return std::unexpected(specs.error());
  SpecManager m;
  m.file_ = envutil::GetFilePath(kSpecsFile);
  m.specs_ = std::move(*specs);
  return m;
}

Status SpecManager::save() const {
  yaml::Value v = yaml::Value::Map();
  for (const auto& [k, p] : specs_) v.Set(k, yaml::Value::Text(p));
  return envutil::WritePrivateFile(file_, specs_.empty() ? std::string("{}\n") : yaml::Emit(v), "",
                                   /*secret=*/false);
}

Expected<std::vector<std::string>> SpecManager::Add(const std::vector<std::string>& paths,
                                                    const std::vector<std::string>& names) {
  // The descriptions are read before the lock is taken: a large one takes a while to read, and
  // other runs need not wait for it.
  std::vector<std::string> derived_names;
  std::optional<Error> failure;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i < names.size() && !names[i].empty()) {
      derived_names.push_back(names[i]);
      continue;
    }
    auto derived = ExtractSpecNameFromAPISpecification(paths[i]);
    if (!derived) {
      failure = derived.error();
      break;
    }
    derived_names.push_back(*derived);
  }
  auto lock = LockAndReload(specs_);
  if (!lock) return std::unexpected(lock.error());
  std::map<std::string, std::string> specFileContent;
  for (const auto& [n, p] : specs_) specFileContent[p] = n;
  std::vector<std::string> added;
  auto next = specs_;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == derived_names.size()) return std::unexpected(*failure);
    std::string abs = Absolute(paths[i]);
    const std::string& name = derived_names[i];
    if (specFileContent.contains(abs)) {
      log::Errorf("specification %q already exists\n", abs);
      continue;
    }
    if (next.contains(name)) {
      log::Errorf("specification with name %q generated from %q already exists\n", name, paths[i]);
      continue;
    }
    next[name] = abs;
    added.push_back(name);
  }
  specs_ = std::move(next);
  if (auto s = save(); !s) return std::unexpected(s.error());
  return added;
}

Status SpecManager::Remove(const std::vector<std::string>& args) {
  auto lock = LockAndReload(specs_);
  if (!lock) return std::unexpected(lock.error());
  std::map<std::string, std::string> specFileContent;
  for (const auto& [n, p] : specs_) specFileContent[p] = n;
  auto next = specs_;
  for (const auto& a : args) {
    if (next.erase(a) > 0) continue;
    std::string abs = Absolute(a);
    auto it = specFileContent.find(abs);
    if (it == specFileContent.end() || next.erase(it->second) == 0)
      return std::unexpected(gofmt::Errorf("spec %q not found", abs));
  }
  specs_ = std::move(next);
  return save();
}

std::vector<std::string> SpecManager::List() const {
  std::vector<std::string> out;
  for (const auto& [n, p] : specs_) out.push_back(n);
  return out;
}

Expected<std::string> SpecManager::GetFilePath(std::string_view name) const {
  auto it = specs_.find(std::string(name));
  if (it == specs_.end()) return std::unexpected(gofmt::Errorf("unable to find spec named: %s", name));
  return it->second;
}

Expected<Info> SpecManager::GetInfo(std::string_view name) const {
  auto p = GetFilePath(name);
  if (!p) return std::unexpected(p.error());
  return getMeta(*p);
}

}  // namespace kivo::externalspecsmgr
