#include "generate/cmd/naming.h"

#include <cctype>

#include "pkg/utils/casing.h"
#include "platform/ascii/ascii.h"

namespace kivo::cmd {
namespace {

void AppendWord(std::string& words, std::string_view word) {
  if (!words.empty()) words += ' ';
  words += word;
}

}  // namespace

// Each "{name}" (letters, digits, "_", "-" and "."; one at least) becomes "X". Read by hand: every
// run names its commands' paths, and building a regular expression would cost it more than that.
std::string NormalisePath(std::string_view path) {
  auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  };
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '{') {
      std::size_t end = i + 1;
      while (end < path.size() && name_char(path[end])) ++end;
      if (end > i + 1 && end < path.size() && path[end] == '}') {
        out += 'X';
        i = end;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// Drops the longest of "/api/vN/", "/api/", "/vN/" and "/" that the path starts with (N one digit).
std::string StripPathPrefix(std::string_view path) {
  auto slash_at = [path](std::size_t i) { return i < path.size() && path[i] == '/'; };
  auto version_at = [path](std::size_t i) {
    return i + 2 < path.size() && path[i] == '/' && path[i + 1] == 'v' &&
           std::isdigit(static_cast<unsigned char>(path[i + 2]));
  };
  const std::size_t api = path.starts_with("/api") ? 4 : 0;
  for (std::size_t at : {api, std::size_t{0}}) {
    if (version_at(at) && slash_at(at + 3)) return std::string(path.substr(at + 4));
    if (slash_at(at)) return std::string(path.substr(at + 1));
  }
  return std::string(path);
}

std::pair<std::string, std::string> handlePathQuirks(std::string_view path_template, std::string_view) {
  struct Quirk {
    std::string_view path, noun, verb;
  };
  static constexpr Quirk kQuirks[] = {
      {"/api/v1/apps/X/copy", "app", "copy"},
      {"/api/v1/apps/import", "app", "import"},
      {"/api/v1/apps/X/space", "app", ""},
      {"/api/v1/apps/X/export", "app", "export"},
      {"/api/v1/apps/X/publish", "app", ""},
      {"/api/v1/apps/X/scripts", "app script version", ""},
      {"/api/v1/apps/X/scripts/X", "app script version", ""},
  };
  const std::string normalised = NormalisePath(path_template);
  for (const Quirk& q : kQuirks) {
    if (normalised == q.path) return {std::string(q.noun), std::string(q.verb)};
  }
  return {};
}

std::pair<std::string, std::string> InterpretPath(std::string_view path_template, std::string_view method,
                                                  const std::vector<std::string>& namespace_words) {
  if (auto quirk = handlePathQuirks(path_template, method); !quirk.first.empty() || !quirk.second.empty()) {
    return quirk;
  }
  const std::string rest = StripPathPrefix(path_template);
  std::string noun;
  std::string verb;
  bool past_actions = false;
  std::size_t pos = 0;
  std::size_t i = 0;
  while (pos <= rest.size()) {
    std::size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    const std::string part = ascii::Lower(std::string_view(rest).substr(pos, slash - pos));
    pos = slash + 1;
    const std::size_t index = i++;
    if (index < namespace_words.size() && part == ascii::Lower(namespace_words[index])) {
      AppendWord(noun, part);
    } else if (part.empty() || !utils::SegmentVariables(part).empty()) {
      // A segment that holds a variable names one item ("{Sid}.json" as "{Sid}" does).
      continue;
    } else if (part == "actions") {
      past_actions = true;
    } else if (!past_actions) {
      AppendWord(noun, Singularize(part));
    } else {
      AppendWord(verb, part);
    }
  }
  return {noun, verb};
}

std::string methodToCommandName(std::string_view path_template, std::string_view method) {
  const bool item = utils::EndsInPathVariable(path_template);
  if (method == "GET") return item ? "get" : "ls";
  if (method == "PUT") return "update";
  if (method == "POST") return "create";
  if (method == "PATCH") return "patch";
  if (method == "DELETE") return item ? "rm" : "delete-many";
  return {};
}

std::string Singularize(std::string_view word) {
  if (word.size() <= 2) return std::string(word);
  if (word == "zam" || word == "cors" || word == "dcaas") return std::string(word);
  if (word.ends_with("settings")) return std::string(word);
  if (word.ends_with("analyses")) {
    return std::string(word.substr(0, word.size() - std::string_view("analyses").size())) + "analysis";
  }
  if (word.size() > 3 && word.ends_with("ies")) return std::string(word.substr(0, word.size() - 3)) + "y";
  if (word.ends_with("s") && !word.ends_with("us")) return std::string(word.substr(0, word.size() - 1));
  return std::string(word);
}

CommandNamingFunction NamingFunction(std::vector<std::string> namespace_words) {
  return
      [words = std::move(namespace_words)](std::string_view, std::string_view path, std::string_view method) {
        auto [noun, verb] = InterpretPath(path, method, words);
        if (verb.empty()) verb = methodToCommandName(path, method);
        // Every word of a name must be one a command line can give: a method with no verb of
        // its own is its own verb, and a path with no resource word ("/") names a command of
        // the verb alone.
        if (verb.empty()) verb = ascii::Lower(method);
        if (noun.empty()) return verb;
        return noun + " " + verb;
      };
}

}  // namespace kivo::cmd
