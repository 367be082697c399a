#include "internal/externalspecsmgr/externalspecsmgr.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/envutil/envutil.h"
#include "internal/log/log.h"
#include "pkg/spec/spec.h"
#include "platform/console/console.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/json.h"
#include "platform/yaml/source_text.h"
#include "platform/yaml/yaml.h"

namespace kivo::externalspecsmgr {
namespace {

Expected<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(console::OsError("open", path, errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Absolute(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return a.lexically_normal().string();
}

std::string Trim(std::string s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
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

Expected<Info> getMeta(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return std::unexpected(data.error());
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  std::string ext =
      dot != std::string::npos && (sep == std::string::npos || dot > sep) ? path.substr(dot) : "";
  // A version may be written as a number (1.0); the name keeps it as the file writes it, so
  // numbers are taken as their text in the file, never as a value printed again.
  Info info;
  if (ext == ".yml" || ext == ".yaml") {
    auto j = yaml::YamlToJson(*data);
    if (!j) return std::unexpected(gofmt::Errorf("couldn't parse %s: %w", path, j.error()));
    if (j->is_object()) {
      auto it = j->find("info");
      if (it != j->end() && it->is_object()) {
        auto t = it->find("title");
        if (t != it->end() && t->is_string()) info.Title = t->get<std::string>();
        auto v = it->find("version");
        if (v != it->end() && v->is_string()) {
          info.Version = v->get<std::string>();
        } else if (v != it->end() && v->is_number()) {
          info.Version = yaml::ScalarSourceText(*data, {"info", "version"}).value_or(json::Marshal(*v).value_or(""));
        }
      }
    }
  } else if (ext == ".json") {
    if (auto c = spec::CheckNoNulOutsideStrings(*data); !c)
      return std::unexpected(gofmt::Errorf("couldn't parse %s: %w", path, c.error()));
    if (auto c = json::Check(*data); !c)
      return std::unexpected(gofmt::Errorf("couldn't parse %s: %w", path, c.error()));
    auto text_of = [](std::string_view value, std::string& out) {
      switch (json::KindOf(value)) {
        case json::Kind::kString:
          out = json::Unquote(value).value_or("");
          break;
        case json::Kind::kNumber:
          out = std::string(value);
          break;
        default:
          break;
      }
    };
    (void)json::ForEachMember(*data, [&](const json::Member& top) {
      if (top.key != "info" || json::KindOf(top.value) != json::Kind::kObject) return true;
      (void)json::ForEachMember(top.value, [&](const json::Member& m) {
        if (m.key == "title" && json::KindOf(m.value) == json::Kind::kString) text_of(m.value, info.Title);
        if (m.key == "version") text_of(m.value, info.Version);
        return true;
      });
      return true;
    });
  } else {
    return std::unexpected(gofmt::Errorf("unknown file-extension %s", ext));
  }
  info.Title = Trim(info.Title);
  info.Version = Trim(info.Version);
  return info;
}

Expected<std::string> ExtractSpecNameFromAPISpecification(const std::string& path) {
  auto info = getMeta(path);
  if (!info) return std::unexpected(info.error());
  if (info->Title.empty()) return std::unexpected(Error("API Specification doesn't have a title field"));
  std::string name = info->Title;
  if (!info->Version.empty()) name += "-" + info->Version;
  for (char& c : name) {
    if (c == ' ') c = '-';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

Expected<SpecManager> SpecManager::NewSpecManager() {
  if (!envutil::ConfigFileExists(kSpecsFile)) {
    if (auto s = envutil::WriteConfigFile(kSpecsFile, ""); !s) return std::unexpected(s.error());
  }
  auto text = envutil::ReadConfigFile(kSpecsFile);
  if (!text) return std::unexpected(text.error());
  const std::string path = envutil::GetFilePath(kSpecsFile);
  auto specs = Load(*text);
  if (!specs) {
    return std::unexpected(Error::Wrap(
        gofmt::Sprintf("could not parse content of specs yaml '%s': %s", path, specs.error().message()),
        specs.error()));
  }
  SpecManager m;
  m.file_ = path;
  m.specs_ = std::move(*specs);
  return m;
}

Status SpecManager::save() const {
  yaml::Value v = yaml::Value::Map();
  for (const auto& [k, p] : specs_) v.Set(k, yaml::Value::Text(p));
  return envutil::WriteFileAtomically(file_, specs_.empty() ? std::string("{}\n") : yaml::Emit(v), 0600);
}

Expected<std::vector<std::string>> SpecManager::Add(const std::vector<std::string>& paths,
                                                    const std::vector<std::string>& names) {
  std::map<std::string, std::string> specFileContent;
  for (const auto& [n, p] : specs_) specFileContent[p] = n;
  std::vector<std::string> added;
  auto next = specs_;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string abs = Absolute(paths[i]);
    std::string name;
    if (i < names.size() && !names[i].empty()) {
      name = names[i];
    } else {
      auto derived = ExtractSpecNameFromAPISpecification(paths[i]);
      if (!derived) return std::unexpected(derived.error());
      name = *derived;
    }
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
