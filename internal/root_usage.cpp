#include "internal/root_usage.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "builder/external_ops.h"
#include "builder/tree_index.h"
#include "internal/kivo.h"
#include "platform/json/json.h"

namespace kivo::internal {

bool hasNamespaceValue(const std::map<std::string, std::string>& annotations) {
  auto it = annotations.find("namespace");
  if (it == annotations.end() || it->second.empty()) return false;
  bool strings = true;
  std::size_t count = 0;
  auto scanned = json::ForEachElement(it->second, [&](std::string_view element) {
    ++count;
    strings = json::KindOf(element) == json::Kind::kString;
    return strings;
  });
  return scanned && count > 0 && strings;
}

bool hasNamespaceAnnotation(const cli::Command* cmd) { return cmd && hasNamespaceValue(cmd->Annotations); }

namespace {

const char* kRootUsageTemplate =
    R"(Usage:{{if .Runnable}}
  {{.UseLine}}{{end}}{{if .HasAvailableSubCommands}}
  {{.CommandPath}} [command]{{end}}{{if gt (len .Aliases) 0}}

Aliases:
  {{.NameAndAliases}}{{end}}{{if .HasExample}}

Examples:
{{.Example}}{{end}}{{if .HasAvailableSubCommands}}{{$cmds := .Commands}}{{if eq (len .Groups) 0}}

Available Commands:{{range $cmds}}{{if (or .IsAvailableCommand (eq .Name "help"))}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{else}}{{range $group := .Groups}}

{{.Title}}{{range $cmds}}{{if (and (eq .GroupID $group.ID) (or .IsAvailableCommand (eq .Name "help")))}}{{if isNamespace .}}{{$ns := .}}{{range .Commands}}{{if .IsAvailableCommand}}
  {{rpad (printf "%s %s" $ns.Name .Name) (nsNamePadding $ns)}}{{.Short}}{{end}}{{end}}{{else}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{end}}{{end}}{{if not .AllChildCommandsHaveGroup}}

Other Commands:{{range $cmds}}{{if (and (eq .GroupID "") (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{end}}{{end}}{{end}}{{if .HasAvailableLocalFlags}}

Flags:
{{.LocalFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasAvailableInheritedFlags}}

Global Flags:
{{.InheritedFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasHelpSubCommands}}

Additional help topics:{{range .Commands}}{{if .IsAdditionalHelpTopicCommand}}
  {{rpad .CommandPath .CommandPathPadding}}  {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableSubCommands}}

Use "{{.CommandPath}} [command] --help" for more information about a command.{{end}}
)";

// The width of "<namespace> <command>" in the listing of a namespace's commands, from the widest
// such text of an available command.
int64_t namespaceNamePadding(std::size_t widest) { return std::max<int64_t>(static_cast<int64_t>(widest) + 2, 24); }

int64_t namespaceNamePadding(cli::Command& ns) {
  std::size_t widest = 0;
  for (cli::Command* child : ns.Commands()) {
    if (child->IsAvailableCommand()) widest = std::max(widest, ns.Name().size() + child->Name().size() + 1);
  }
  return namespaceNamePadding(widest);
}

// What the usage listing reads of a child: the texts of its command when it is made, else of
// its listing record, where they are; the commands and records outlive the rendering.
struct ListedChild {
  std::string_view name;
  std::string_view short_text;
  std::string_view group;
  bool available = false;
  bool help_command = false;
  bool help_topic = false;
  bool ns = false;
  std::string_view ns_value;      // the "namespace" annotation
  std::vector<ListedChild> subs;  // a listed namespace's children, in name order
};

bool inGroups(const std::vector<cli::Group>& groups, std::string_view id) {
  return std::any_of(groups.begin(), groups.end(), [&](const cli::Group& g) { return g.ID == id; });
}

// The children of `c` in name order, as Commands() lists them. A namespace's own children are
// read when the listing shows them: it is in one of `groups` and listed.
std::vector<ListedChild> listedChildren(cli::Command& c, const std::vector<cli::Group>* groups) {
  std::vector<ListedChild> out;
  c.VisitChildrenForListing([&](cli::Command& k) {
    ListedChild& l = out.emplace_back();
    l.name = k.NameView();
    l.short_text = k.Short;
    l.group = k.GroupID;
    l.available = k.IsAvailableCommand();
    if (!groups) return;  // a namespace's own children need no more
    l.help_command = k.IsHelpCommand();
    l.ns = hasNamespaceAnnotation(&k);
    if (l.ns) l.ns_value = k.Annotations.at("namespace");
    if (l.ns && (l.available || l.name == "help") && inGroups(*groups, k.GroupID)) l.subs = listedChildren(k, nullptr);
    l.help_topic = k.IsAdditionalHelpTopicCommand();
  }, [&](const cli::Command::LazyChild& k) {
    // A child the listing record stands for: read as its command would be.
    const cli::Command::Listing& record = *k.listing;
    ListedChild& l = out.emplace_back();
    l.name = k.name;
    l.short_text = record.short_text;
    l.group = k.group;
    l.available = record.available;
    if (!groups) return;
    l.ns = hasNamespaceValue(k.annotations);
    if (l.ns) l.ns_value = k.annotations.at("namespace");
    l.help_topic = record.help_topic;
    if (l.ns && (l.available || l.name == "help") && inGroups(*groups, k.group)) {
      l.subs.reserve(record.subs.size());
      for (const cli::Command::Listing::Sub& sub : record.subs) {
        ListedChild& s = l.subs.emplace_back();
        s.name = sub.name;
        s.short_text = sub.short_text;
        s.available = sub.available;
      }
    }
  });
  auto by_name = [](const ListedChild& a, const ListedChild& b) { return a.name < b.name; };
  if (!std::is_sorted(out.begin(), out.end(), by_name)) std::stable_sort(out.begin(), out.end(), by_name);
  return out;
}

// Appends the texts, then spaces up to `width` bytes from where they began, as the template's
// rpad pads the text they make together.
void appendPadded(std::string& out, int64_t width, std::initializer_list<std::string_view> texts) {
  const std::size_t start = out.size();
  for (std::string_view text : texts) out += text;
  const std::size_t written = out.size() - start;
  if (static_cast<int64_t>(written) < width) out.append(static_cast<std::size_t>(width) - written, ' ');
}

// What kRootUsageTemplate renders, step for step in the template's order; the children are read
// once, when the template first asks about them. Every child of `c` has the same name padding
// and, as a help topic, the same path padding: the ones `c` keeps for its children.
void renderRootUsage(cli::Command& c, std::string& out) {
  auto listed = [](const ListedChild& k) { return k.available || k.name == "help"; };
  out += "Usage:";
  if (c.Runnable()) {
    out += "\n  ";
    out += c.UseLine();
  }
  const std::vector<cli::Group> groups = c.Groups();
  const std::vector<ListedChild> cmds = listedChildren(c, &groups);
  // Read once the children are known: adding them widens it.
  const int padding = c.ChildNamePadding();
  auto line = [&out, padding](const ListedChild& k) {
    out += "\n  ";
    appendPadded(out, padding, {k.name});
    out += "  ";
    out += k.short_text;
  };
  const bool has_available = std::any_of(cmds.begin(), cmds.end(), [](const ListedChild& k) { return k.available; });
  const std::string path = c.CommandPath();
  if (has_available) {
    out += "\n  ";
    out += path;
    out += " [command]";
  }
  if (!c.Aliases.empty()) {
    out += "\n\nAliases:\n  ";
    out += c.NameAndAliases();
  }
  if (c.HasExample()) {
    out += "\n\nExamples:\n";
    out += c.Example;
  }
  if (has_available) {
    if (groups.empty()) {
      out += "\n\nAvailable Commands:";
      for (const ListedChild& k : cmds) {
        if (listed(k)) line(k);
      }
    } else {
      for (const cli::Group& group : groups) {
        out += "\n\n";
        out += group.Title;
        for (const ListedChild& k : cmds) {
          if (k.group != group.ID || !listed(k)) continue;
          if (!k.ns) {
            line(k);
            continue;
          }
          std::size_t widest = 0;
          for (const ListedChild& sub : k.subs) {
            if (sub.available) widest = std::max(widest, k.name.size() + sub.name.size() + 1);
          }
          const int64_t ns_padding = namespaceNamePadding(widest);
          for (const ListedChild& sub : k.subs) {
            if (!sub.available) continue;
            out += "\n  ";
            appendPadded(out, ns_padding, {k.name, " ", sub.name});
            out += sub.short_text;
          }
        }
      }
      const bool all_grouped = std::none_of(cmds.begin(), cmds.end(), [](const ListedChild& k) {
        return (k.available || k.help_command) && k.group.empty();
      });
      if (!all_grouped) {
        out += "\n\nOther Commands:";
        for (const ListedChild& k : cmds) {
          if (k.group.empty() && listed(k)) line(k);
        }
      }
    }
  }
  if (c.HasAvailableLocalFlags()) {
    out += "\n\nFlags:\n";
    out += cli::TrimTrailingWhitespaces(c.LocalFlags().FlagUsages());
  }
  if (c.HasAvailableInheritedFlags()) {
    out += "\n\nGlobal Flags:\n";
    out += cli::TrimTrailingWhitespaces(c.InheritedFlags().FlagUsages());
  }
  if (std::any_of(cmds.begin(), cmds.end(), [](const ListedChild& k) { return k.help_topic; })) {
    out += "\n\nAdditional help topics:";
    const int path_padding = c.ChildPathPadding();
    for (const ListedChild& k : cmds) {
      if (!k.help_topic) continue;
      out += "\n  ";
      appendPadded(out, path_padding, {path, " ", k.name});
      out += "  ";
      out += k.short_text;
    }
  }
  if (has_available) {
    out += "\n\nUse \"";
    out += path;
    out += " [command] --help\" for more information about a command.";
  }
  out += "\n";
}

}  // namespace

void patchRootCommandUsageTemplate(cli::Command& root) {
  root.AddTemplateFunc("isNamespace",
                       [](cli::Command& c) -> cli::TemplateFuncResult { return hasNamespaceAnnotation(&c); });
  root.AddTemplateFunc("nsNamePadding",
                       [](cli::Command& c) -> cli::TemplateFuncResult { return namespaceNamePadding(c); });
  root.SetTemplateRenderer(kRootUsageTemplate, &renderRootUsage);
  root.SetUsageTemplate(kRootUsageTemplate);
  auto previous = root.UsageFunc();
  root.SetUsageFunc([previous](cli::Command& c) -> Status {
    c.SetUsageTemplate(c.UsageTemplate());
    return previous(c);
  });
}

void KeepRootListing(cli::Command& root, builder::ListingIndex& index) {
  const std::vector<cli::Group> groups = root.Groups();
  const std::vector<ListedChild> cmds = listedChildren(root, &groups);
  const builder::index::TreeIndex* built_in = builder::index::BuiltInTreeIndex();
  index.commands.clear();
  for (const std::string& word : index.touched) {
    auto it = std::lower_bound(cmds.begin(), cmds.end(), word,
                               [](const ListedChild& k, std::string_view w) { return k.name < w; });
    if (it == cmds.end() || it->name != word) {
      if (built_in && builder::index::FindListed(*built_in, word)) return;
      continue;
    }
    builder::IndexedCommand& c = index.commands.emplace_back();
    c.command.name = std::string(it->name);
    c.command.namespace_annotation = std::string(it->ns_value);
    c.command.listing.short_text = std::string(it->short_text);
    c.command.listing.available = it->available;
    c.command.listing.help_topic = it->help_topic;
    for (const ListedChild& sub : it->subs)
      c.command.listing.subs.push_back({std::string(sub.name), std::string(sub.short_text), sub.available});
    c.group = std::string(it->group);
  }
  builder::KeepListingIndex(index);
}

}  // namespace kivo::internal
