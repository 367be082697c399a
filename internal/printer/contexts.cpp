/*
 * Shows configured contexts as text: all of them as a table or name list, one in detail, or a line
 * naming the current one. The detailed view checks property names and header names against two
 * lists and prints kOmitted in place of a listed one's value. An unknown or unset context is
 * reported as text with a success status, so only a failed setting read in PrintContexts yields an
 * error.
 */
#include "internal/printer/contexts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "internal/dynconf/settings.h"
#include "internal/printer/printer.h"
#include "platform/ascii/ascii.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::printer {
namespace {

// Properties whose values are credentials: never printed.
constexpr std::array<std::string_view, 2> kHiddenProperties = {"oauth-client-secret", "api-key"};
// Header names (lower case) whose values are credentials.
constexpr std::array<std::string_view, 1> kHiddenHeaders = {"authorization"};

// Compares byte for byte, so an entry must be spelled exactly as the property is stored.
bool IsHiddenProperty(std::string_view name) {
  return std::find(kHiddenProperties.begin(), kHiddenProperties.end(), name) != kHiddenProperties.end();
}

bool IsHiddenHeader(std::string_view name) {
  // Header names ignore case, so "Authorization" has to match the entry "authorization".
  const std::string lower = ascii::Lower(name);
  return std::find(kHiddenHeaders.begin(), kHiddenHeaders.end(), lower) != kHiddenHeaders.end();
}

}  // namespace

Status PrintContexts(const dynconf::ContextHandler& handler, const log::PrintMode& mode) {
  std::ostream& w = mode.Stdout();
  // The handler already keeps its names in byte order.
  const std::vector<std::string> names = handler.Names();
  if (mode.BashMode()) {
    for (const auto& n : names) PrintToBashComp(w, n);
    return {};
  }
  TabWriter t(w, 0, 0, 5, ' ');
  t.Write("name\tserver\tcurrent\tcomment\n");
  // One row's text, kept from row to row.
  std::string row;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    // Settings are fetched by position, so `names` must keep the handler's own order; sorting or
    // filtering it here would pair a name with another context's server.
    auto server = handler.GetString(i, "server");
    if (!server) return std::unexpected(server.error());
    auto comment = handler.GetString(i, "comment");
    if (!comment) return std::unexpected(comment.error());
    row.clear();
    // The marker column is written even when blank, which keeps the comment in the fourth column.
    row.append(n).append("\t").append(*server).append(n == handler.Current ? "\t*\t" : "\t\t");
    row.append(*comment).append("\n");
    t.Write(row);
  }
  t.Flush();
  return {};
}

Status PrintContext(std::ostream& w, std::string_view name, const dynconf::ContextHandler& handler) {
  std::string chosen(name.empty() ? std::string_view(handler.Current) : name);
  if (chosen.empty()) {
    qprint(w, "No current context");
    return {};
  }
  if (!handler.Contains(chosen)) {
    w << gofmt::Sprintf("No context with name: '%s'\n", chosen);
    return {};
  }
  qprint(w, "name: " + chosen);
  const auto context = handler.Get(chosen);
  if (!context) return {};
  // Properties are kept sorted by name.
  for (const auto& [property, value] : context->props) {
    // Tested before the value is turned into text, so a hidden one is never formatted.
    if (IsHiddenProperty(property)) {
      w << gofmt::Sprintf("%s: %s\n", property, kOmitted);
    } else if (property == "headers") {
      qprint(w, "Headers:");
      auto headers = dynconf::AnyToStringMap(value);
      // A value that does not convert leaves the bare heading, and the remaining properties still
      // print.
      if (!headers) continue;
      for (const auto& [header, text] : *headers) {
        w << gofmt::Sprintf("    %s: %s\n", header, IsHiddenHeader(header) ? std::string(kOmitted) : text);
      }
    } else {
      w << property << ": " << value.Text() << "\n";
    }
  }
  return {};
}

void PrintCurrentContext(std::ostream& w, std::string_view name) {
  qprint(w, "Context: " + std::string(name.empty() ? "<NONE>" : name));
}

}  // namespace kivo::printer
