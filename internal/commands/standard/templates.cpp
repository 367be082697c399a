/*
 * Turns API operations into handlebars files, each holding a kivo command line whose values are
 * placeholders into a request. generateTemplates first sorts the operations it keeps into folders,
 * then writes the files of one folder after another, each followed by a JSON index from path and
 * method to file name. The text comes from buildTemplateContent, which picks a placeholder for
 * each option, passes it through maybeWrapPlaceholder for quoting and leaves the layout to
 * formatTemplate. The first failed write ends the run, and files already written stay.
 */
#include "internal/commands/standard/templates.h"

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "generated/iterator.h"
#include "internal/commands/standard/standard.h"
#include "platform/ascii/ascii.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::standard {

namespace {

// An option's path mixes property names with level marks such as "[]" and "{}". Only the first
// character is looked at, so words starting with a dash are left out of placeholders too.
bool IsPropertyWord(std::string_view w) { return !w.empty() && w[0] != '-' && w[0] != '[' && w[0] != '{'; }

bool EndsWithLevel(const cmd::Option& o) {
  return !o.Path.empty() && (o.Path.back() == "[]" || o.Path.back() == "{}");
}

// Such an option gets no flag in the template, even when it is required.
bool SkippedUnknown(const cmd::Option& o) { return o.Typ == "unknown" && EndsWithLevel(o); }

// An option without a path is looked up in the request under its flag name.
std::string FirstWord(const cmd::Option& o) { return std::string(o.Path.empty() ? o.Name : o.Path.front()); }

// For application/json and the path {"owner", "[]", "id"} this gives
// {{requestBody.[application/json].owner.id}}. The brackets are the handlebars form for a segment
// with characters such as the slash. A path with no property words addresses the whole body.
std::string BodyPlaceholder(std::string_view content_type, const cmd::Option& o) {
  std::string p = "{{requestBody.[" + std::string(content_type) + "]";
  std::string words;
  for (auto w : o.Path) {
    if (!IsPropertyWord(w)) continue;
    if (!words.empty()) words.push_back('.');
    words.append(w);
  }
  if (!words.empty()) p += "." + words;
  return p + "}}";
}

// Addresses the first element of a body that is a list: {"[]", "op"} becomes
// {{requestBody.[application/json].[0].op}}. The loop starts at 1 because ".[0]" already stands
// for the leading "[]".
std::string PatchArrayPlaceholder(std::string_view content_type, const cmd::Option& o) {
  std::string p = "{{requestBody.[";
  p.append(content_type);
  p.append("].[0]");
  for (size_t i = 1; i < o.Path.size(); ++i) {
    if (!IsPropertyWord(o.Path[i])) continue;
    p.push_back('.');
    p.append(o.Path[i]);
  }
  return p + "}}";
}


}  // namespace

// The result is relative: the namespace words "a" and "b" with module "apps" give
// "a/b/apps/example-templates/kivo-cli", and an empty namespace starts at the module.
std::string operationDir(const cmd::Operation& op) {
  std::string dir;
  for (auto w : op.Namespace) dir += std::string(w) + "/";
  return dir + std::string(op.ModuleName) + "/example-templates/kivo-cli";
}

// "app ls" becomes "kivo_app_ls.hbs".
std::string templateFileName(const cmd::Operation& op) {
  std::string name = "kivo_" + std::string(op.Name) + ".hbs";
  for (auto& c : name)
    if (c == ' ') c = '_';
  return name;
}

// Puts a handlebars helper around the expression according to the option's type. A string
// "{{queryParams.name}}" becomes "{{ bashSingleQuote queryParams.name }}", a string option ending
// in "[]" gets csvStrings, and an optional one of unknown type gets fallback. Other types come
// back unchanged, braces included.
std::string maybeWrapPlaceholder(const std::string& placeholder, const cmd::Option& option) {
  std::string_view inner = placeholder;
  if (inner.size() >= 2 && inner.starts_with("{{")) inner.remove_prefix(2);
  if (inner.size() >= 2 && inner.ends_with("}}")) inner.remove_suffix(2);
  if (option.Typ == "string") {
    if (!option.Path.empty() && option.Path.back() == "[]")
      return "{{ csvStrings " + std::string(inner) + " }}";
    return "{{ bashSingleQuote " + std::string(inner) + " }}";
  }
  if (option.Typ == "unknown" && !option.Required) return "{{ fallback " + std::string(inner) + " }}";
  return placeholder;
}

std::string formatTemplate(const std::vector<std::string>& words, const std::vector<std::string>& args,
                           const std::vector<templateFlag>& flags) {
  std::string first;
  for (const auto& w : words) first += (first.empty() ? "" : " ") + w;
  for (const auto& a : args) first += " " + a;
  if (flags.empty()) return first + "\n";
  std::string out = first + " \\\n";
  for (size_t i = 0; i < flags.size(); ++i) {
    // Every flag line but the last ends in a backslash; one on the last line would make the shell
    // join whatever follows to the command.
    out += "  --" + flags[i].name + " " + flags[i].placeholder + (i + 1 < flags.size() ? " \\\n" : "\n");
  }
  return out;
}

std::string buildTemplateContent(const cmd::Operation& op) {
  std::vector<std::string> words = {"kivo"};
  for (std::string_view word : ascii::Split(op.Name, ' ')) words.emplace_back(word);
  std::vector<std::string> args;
  std::vector<templateFlag> flags;
  // Path options are taken without a look at Required, unlike the query and body options below.
  // Those marked as arguments keep their order on the first line.
  for (const auto& o : op.Options.Path) {
    std::string p = maybeWrapPlaceholder("{{pathParams." + FirstWord(o) + "}}", o);
    if (o.AsArgument) {
      args.push_back(p);
    } else {
      flags.push_back({std::string(o.Name), p});
    }
  }
  for (const auto& o : op.Options.Query) {
    if (!o.Required || SkippedUnknown(o)) continue;
    flags.push_back({std::string(o.Name), maybeWrapPlaceholder("{{queryParams." + FirstWord(o) + "}}", o)});
  }
  // A required option whose path starts with "[]" means that the body itself is a list. The whole
  // body then goes into a single flag. PATCH is exempt because its options are written one by one
  // against the first list element.
  bool array_body = false;
  if (op.Method != "PATCH") {
    for (const auto& o : op.Options.Body)
      array_body = array_body || (o.Required && !o.Path.empty() && o.Path.front() == "[]");
  }
  if (array_body) {
    // The first body option with a name and an empty path stands for the body as a whole and gives
    // the flag its name; "body" is used when there is none.
    std::string flag_name = "body";
    for (const auto& o : op.Options.Body) {
      if (o.Path.empty() && !o.Name.empty()) {
        flag_name = std::string(o.Name);
        break;
      }
    }
    flags.push_back({flag_name, "{{requestBody.[" + std::string(op.ContentType) + "]}}"});
    return formatTemplate(words, args, flags);
  }
  for (const auto& o : op.Options.Body) {
    if (!o.Required || SkippedUnknown(o)) continue;
    std::string p = op.Method == "PATCH" && !o.Path.empty() && o.Path.front() == "[]"
                        ? PatchArrayPlaceholder(op.ContentType, o)
                        : BodyPlaceholder(op.ContentType, o);
    flags.push_back({std::string(o.Name), maybeWrapPlaceholder(p, o)});
  }
  return formatTemplate(words, args, flags);
}

Status generateTemplates(cmd::OperationIterator& it, const std::string& folder, std::ostream& out) {
  // The map sorts by key, so this list keeps the folders in the order they were first met.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const cmd::Operation*>> by_dir;
  // The second loop uses the pointers gathered here, so an operation must stay valid after later
  // Next calls until this function returns.
  while (auto op = it.Next()) {
    if (op->Deprecated || op->Private || op->Hidden) continue;
    bool windows = false;
    for (auto w : op->Namespace) windows = windows || w == "windows";
    if (windows) continue;
    std::string dir = operationDir(*op);
    auto& list = by_dir[dir];
    if (list.empty()) order.push_back(dir);
    list.push_back(op);
  }
  int count = 0;
  for (const auto& dir : order) {
    std::string path = folder + "/" + dir;
    if (auto s = fs::MakeFolders(path, 0755); !s) return s;
    nlohmann::json index = nlohmann::json::object();
    index["templates"] = nlohmann::json::object();
    for (const cmd::Operation* op : by_dir[dir]) {
      std::string file = templateFileName(*op);
      if (auto s = fs::WriteFile(path + "/" + file, buildTemplateContent(*op)); !s) return s;
      // Assigning through [] creates the missing levels, giving for example
      // templates["/v1/apps"]["GET"] = "kivo_app_ls.hbs".
      index["templates"][std::string(op->PathTemplate)][std::string(op->Method)] = file;
      ++count;
    }
    if (auto s = fs::WriteFile(path + "/templates.config.json", index.dump(2)); !s) return s;
  }
  out << gofmt::Sprintf("Generated %d templates in %s\n", count, folder);
  return {};
}

Status RunGenerateTemplates(const GenerateTemplatesOptions& options) {
  // The folder is made before the operations are asked for, so it exists even when no operation
  // passes the filter.
  if (auto s = fs::MakeFolders(options.folder, 0755); !s) return s;
  auto it = options.operations();
  return generateTemplates(*it, options.folder, *options.out);
}

cli::RunFunc CreateGenerateTemplatesCommand() { return CreateGenerateTemplatesCommand(RunGenerateTemplates); }

cli::RunFunc CreateGenerateTemplatesCommand(std::function<Status(const GenerateTemplatesOptions&)> run) {
  return [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    return run({.folder = args.empty() ? "./templates" : args[0],
                .out = &cmd.OutOrStdout(),
                .operations = &generated::GetOperationIterator});
  };
}

}  // namespace kivo::standard
