#include "internal/dynconf/valid_properties.h"

#include <algorithm>

namespace kivo::dynconf {
namespace {
// The engine's names are those of its shared flags (internal/commands/engine/flags.cpp) that the
// reserved names do not already hold; a test of the engine flags keeps the two lists together.
constexpr std::string_view kNames[] = {
    // Reserved: the generated commands never take these as their own flags.
    "server", "context", "config", "headers", "retry", "interval", "insecure", "certificates",
    "follow-redirects", "raw", "quiet", "human", "output-file", "verbose", "traffic", "server-type", "json",
    "bash", "no-data", "ttl",
    // The engine commands' shared flags.
    "limit", "no-reload", "no-save", "partial", "silent", "suppress", "rows", "comment", "user", "password",
    "api-key", "oauth-client-id", "oauth-client-secret", "app", "minimum", "full", "connections",
    "dimensions", "variables", "bookmarks", "measures", "objects", "app-properties", "script", "dir"};
}  // namespace

std::span<const std::string_view> ValidProperties() { return kNames; }

bool IsValidConfigFilePropertyName(std::string_view name) {
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace kivo::dynconf
