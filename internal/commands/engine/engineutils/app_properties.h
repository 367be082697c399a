// App properties as an app folder keeps them: the engine's own app properties and the few that
// a build hands back to the engine, read from and written to "app-properties.json".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "pavo/handles.h"
#include "pavo/records.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::engineutils {

// The engine's app properties (each left out of JSON when empty) followed by "description",
// "kUsage", "spaceId" (left out when empty), "published" and "hassectionaccess". Every other
// property is dropped.
struct UnbuildAppProperties {
  pavo::NxAppProperties app;
  std::string description;
  std::string kUsage;
  std::string spaceId;
  bool published = false;
  bool hassectionaccess = false;
};
void to_json(nlohmann::ordered_json& j, const UnbuildAppProperties& p);

// Decodes one JSON object; a value of the wrong type or text that is not JSON is an error.
Expected<UnbuildAppProperties> DecodeUnbuildAppProperties(std::string_view json);

// The record as JSON indented by two blanks, with a final line end.
std::string FormatUnbuildAppProperties(const UnbuildAppProperties& p);

// Replaces the app's properties with the file's content: the file must decode as app
// properties; the decoded record is echoed to `out` (in every print mode), and the file's own
// bytes are what the engine receives, so keys the record does not know still reach the app.
Status SetAppProperties(const context::Context& ctx, const pavo::Doc& app, const std::string& path,
                        std::ostream& out);

}  // namespace kivo::engineutils
