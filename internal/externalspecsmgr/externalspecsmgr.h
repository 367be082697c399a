// The registry of added API descriptions: "specs.yml" in the configuration folder maps a
// registration name to the absolute path of an OpenAPI document (JSON, or YAML by extension).
// Every operation reads the file afresh.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::externalspecsmgr {

inline constexpr std::string_view kSpecsFile = "specs.yml";

struct Info {
  std::string Title;
  std::string Version;
};

class SpecManager {
 public:
  // Creates an empty "specs.yml" when it is missing, then loads it.
  static Expected<SpecManager> NewSpecManager();

  // Registers the files; names[i] (when present and not empty) names paths[i]. Gives the names
  // added; duplicates are logged and skipped. On an error nothing is saved.
  Expected<std::vector<std::string>> Add(const std::vector<std::string>& paths,
                                         const std::vector<std::string>& names);
  // Each argument is a registration name or the path of a registered file.
  Status Remove(const std::vector<std::string>& names_or_paths);
  std::vector<std::string> List() const;
  Expected<std::string> GetFilePath(std::string_view name) const;
  Expected<Info> GetInfo(std::string_view name) const;

  const std::map<std::string, std::string>& specs() const { return specs_; }

 private:
  Status save() const;
  std::string file_;
  std::map<std::string, std::string> specs_;
};

// The registration name derived from a description's title and version ("my-api-1.0").
Expected<std::string> ExtractSpecNameFromAPISpecification(const std::string& path);
// The title and version of a description file.
Expected<Info> getMeta(const std::string& path);

}  // namespace kivo::externalspecsmgr
