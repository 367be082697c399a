#include "internal/cmdutil/usage.h"

#include <algorithm>
#include <initializer_list>

#include "platform/json/json.h"

namespace kivo::cmdutil {

bool HasNamespaceValue(const std::map<std::string, std::string>& annotations) {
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

namespace {

bool inGroups(const std::vector<cli::Group>& groups, std::string_view id) {
  return std::any_of(groups.begin(), groups.end(), [&](const cli::Group& g) { return g.ID == id; });
}

// The width of "<namespace> <command>" in the listing of a namespace's commands, from the widest
// such text of an available command.
int64_t namespaceNamePadding(std::size_t widest) { return std::max<int64_t>(static_cast<int64_t>(widest) + 2, 24); }

// Appends the texts, then spaces up to `width` bytes from where they began, as rpad pads the
// text they make together.
void appendPadded(std::string& out, int64_t width, std::initializer_list<std::string_view> texts) {
  const std::size_t start = out.size();
  for (std::string_view text : texts) out += text;
  const std::size_t written = out.size() - start;
  if (static_cast<int64_t>(written) < width) out.append(static_cast<std::size_t>(width) - written, ' ');
}

}  // namespace

std::vector<ListedChild> ListedChildren(cli::Command& c, const std::vector<cli::Group>* groups) {
  std::vector<ListedChild> out;
  c.VisitChildrenForListing([&](cli::Command& k) {
    ListedChild& l = out.emplace_back();
    l.name = k.NameView();
    l.short_text = k.Short;
    l.group = k.GroupID;
    l.available = k.IsAvailableCommand();
    if (!groups) return;  // a namespace's own children need no more
    l.help_command = k.IsHelpCommand();
    l.ns = HasNamespaceValue(k.Annotations);
    if (l.ns) l.ns_value = k.Annotations.at("namespace");
    if (l.ns && (l.available || l.name == "help") && inGroups(*groups, k.GroupID)) l.subs = ListedChildren(k, nullptr);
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
    l.ns = HasNamespaceValue(k.annotations);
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

// The sections in the order they show; the children are read once, when the listing first asks
// about them. Every child of `c` has the same name padding and, as a help topic, the same path
// padding: the ones `c` keeps for its children.
void RenderUsage(cli::Command& c, UsageForm form, std::string& out) {
  const bool root = form == UsageForm::kRoot;
  const std::string_view gap = root ? "  " : " ";  // between a padded name and its short text
  auto listed = [](const ListedChild& k) { return k.available || k.name == "help"; };
  out += "Usage:";
  if (c.Runnable()) {
    out += "\n  ";
    out += c.UseLine();
  }
  const std::vector<cli::Group> groups = c.Groups();
  const std::vector<ListedChild> cmds = ListedChildren(c, &groups);
  // Read once the children are known: adding them widens it.
  const int padding = c.ChildNamePadding();
  auto line = [&out, padding, gap](const ListedChild& k) {
    out += "\n  ";
    appendPadded(out, padding, {k.name});
    out += gap;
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
          if (!root || !k.ns) {
            line(k);
            continue;
          }
          // A namespace lists its own commands, each under "<namespace> <command>".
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
        out += root ? "\n\nOther Commands:" : "\n\nAdditional Commands:";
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
  if (form == UsageForm::kTrimmed) {
    if (c.HasAvailableInheritedFlags()) out += "\n\n\n";
    return;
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
      out += gap;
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

void SetUsageForm(cli::Command& c, UsageForm form) {
  c.SetUsageRenderer([form](cli::Command& cmd, std::string& out) { RenderUsage(cmd, form, out); });
}

}  // namespace kivo::cmdutil
