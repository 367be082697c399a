// Help and usage: commands and flag sets seen through the template engine, the standard
// templates, and the usage/help functions with their inheritance along the tree.
#include <fmt/format.h>

#include <map>
#include <ostream>
#include <sstream>

#include "platform/ascii/ascii.h"
#include "platform/cli/command.h"
#include "platform/template/template.h"

namespace kivo::cli {

// Turns a command into its help and usage text. Help and Usage call the functions that HelpFunc
// and UsageFunc return; by default these merge the persistent flags and hand a template text to
// Render, which parses it, keeps the parse and runs it over a CommandObject whose Field answers
// names from the live command. The standard help text normally skips the engine, but its writer
// still asks for UsageString, so a usage render runs inside a help render. Usage functions, usage
// templates and template functions are looked up from the command towards the root, the nearest
// one winning. Added functions and parsed templates sit in one object because a parse is bound to
// the functions known when it was made.
struct HelpTemplates {
  // Added functions by template name. AllFuncs wraps each so that it takes the command as its
  // first template argument.
  std::map<std::string, std::function<TemplateFuncResult(Command&)>, std::less<>> funcs;
  // The standard help template is written in code: parsing and walking it on each run would
  // cost more than the rest of a help run.
  bool renderers_on = true;
  // Parsed templates by their text; a help run renders the same few texts again and again.
  std::map<std::string, tmpl::Template, std::less<>> parsed;
};

namespace {

// Holds a reference, so the flag set must outlive the object. The usage lines are built when the
// template asks for them, not when the object is made.
class FlagSetObject final : public tmpl::Object {
 public:
  explicit FlagSetObject(FlagSet& fs) : fs_(fs) {}
  std::optional<tmpl::Value> Field(std::string_view name) const override {
    if (name == "FlagUsages") return tmpl::Value(fs_.FlagUsages());
    if (name == "HasFlags") return tmpl::Value(fs_.HasFlags());
    if (name == "HasAvailableFlags") return tmpl::Value(fs_.HasAvailableFlags());
    // No value at all means the name is unknown, which differs from the empty value that
    // CommandObject gives for the parent of a root.
    return std::nullopt;
  }
  std::string TypeName() const override { return "*pflag.FlagSet"; }

 private:
  FlagSet& fs_;
};

// Keeps its own copy of the group, unlike FlagSetObject, so it does not depend on the command's
// list staying unchanged.
class GroupObject final : public tmpl::Object {
 public:
  explicit GroupObject(Group g) : g_(std::move(g)) {}
  std::optional<tmpl::Value> Field(std::string_view name) const override {
    if (name == "ID") return tmpl::Value(g_.ID);
    if (name == "Title") return tmpl::Value(g_.Title);
    return std::nullopt;
  }
  std::string TypeName() const override { return "*cobra.Group"; }

 private:
  Group g_;
};

}  // namespace

// A command as the templates see it: its fields and its argument-less methods.
class CommandObject final : public tmpl::Object {
 public:
  explicit CommandObject(Command& c) : c_(c) {}

  // Each name is worked out on lookup, so a template sees the command as it is at that moment. A
  // new command method is invisible to templates until it gets a line here.
  std::optional<tmpl::Value> Field(std::string_view name) const override {
    Command& c = c_;
    if (name == "Use") return tmpl::Value(c.Use);
    if (name == "Name") return tmpl::Value(c.Name());
    if (name == "Short") return tmpl::Value(c.Short);
    if (name == "Long") return tmpl::Value(c.Long);
    if (name == "Example") return tmpl::Value(c.Example);
    if (name == "GroupID") return tmpl::Value(c.GroupID);
    if (name == "Deprecated") return tmpl::Value(c.Deprecated);
    if (name == "Hidden") return tmpl::Value(c.Hidden);
    if (name == "Aliases") return tmpl::Value::Strings(c.Aliases);
    if (name == "Annotations") return AnnotationsValue();
    if (name == "Runnable") return tmpl::Value(c.Runnable());
    if (name == "UseLine") return tmpl::Value(c.UseLine());
    if (name == "CommandPath") return tmpl::Value(c.CommandPath());
    if (name == "NameAndAliases") return tmpl::Value(c.NameAndAliases());
    if (name == "HasExample") return tmpl::Value(c.HasExample());
    if (name == "HasSubCommands") return tmpl::Value(c.HasSubCommands());
    if (name == "HasAvailableSubCommands") return tmpl::Value(c.HasAvailableSubCommands());
    if (name == "HasParent") return tmpl::Value(c.HasParent());
    if (name == "IsAvailableCommand") return tmpl::Value(c.IsAvailableCommand());
    if (name == "IsAdditionalHelpTopicCommand") return tmpl::Value(c.IsAdditionalHelpTopicCommand());
    if (name == "HasHelpSubCommands") return tmpl::Value(c.HasHelpSubCommands());
    if (name == "NamePadding") return tmpl::Value(c.NamePadding());
    if (name == "CommandPathPadding") return tmpl::Value(c.CommandPathPadding());
    if (name == "AllChildCommandsHaveGroup") return tmpl::Value(c.AllChildCommandsHaveGroup());
    if (name == "HasAvailableFlags") return tmpl::Value(c.HasAvailableFlags());
    if (name == "HasAvailableLocalFlags") return tmpl::Value(c.HasAvailableLocalFlags());
    if (name == "HasAvailableInheritedFlags") return tmpl::Value(c.HasAvailableInheritedFlags());
    if (name == "HasAvailablePersistentFlags") return tmpl::Value(c.HasAvailablePersistentFlags());
    if (name == "LocalFlags") return tmpl::Value(std::make_shared<FlagSetObject>(c.LocalFlags()));
    if (name == "InheritedFlags") return tmpl::Value(std::make_shared<FlagSetObject>(c.InheritedFlags()));
    if (name == "PersistentFlags") return tmpl::Value(std::make_shared<FlagSetObject>(c.PersistentFlags()));
    if (name == "Flags") return tmpl::Value(std::make_shared<FlagSetObject>(c.Flags()));
    // Runs the whole usage function while the outer template is still executing; this is the
    // nested render that Render has to allow for.
    if (name == "UsageString") return tmpl::Value(c.UsageString());
    if (name == "Parent") {
      // A root has the field but with an empty value, so a template can test .Parent without
      // hitting an unknown name.
      if (!c.Parent()) return tmpl::Value();
      return tmpl::Value(std::make_shared<CommandObject>(*c.Parent()));
    }
    if (name == "Root") return tmpl::Value(std::make_shared<CommandObject>(*c.Root()));
    if (name == "Commands") {
      tmpl::Value::List list;
      for (Command* child : c.Commands()) list.emplace_back(std::make_shared<CommandObject>(*child));
      return tmpl::Value(std::move(list));
    }
    if (name == "Groups") {
      tmpl::Value::List list;
      for (const Group& g : c.Groups()) list.emplace_back(std::make_shared<GroupObject>(g));
      return tmpl::Value(std::move(list));
    }
    return std::nullopt;
  }
  std::string TypeName() const override { return "*cobra.Command"; }
  Command& command() const { return c_; }

 private:
  tmpl::Value AnnotationsValue() const;
  Command& c_;
};

namespace {
// Maps are not part of the template data model; annotations read as an object of texts.
class AnnotationsObject final : public tmpl::Object {
 public:
  explicit AnnotationsObject(const std::map<std::string, std::string>& a) : a_(a) {}
  std::optional<tmpl::Value> Field(std::string_view name) const override {
    auto it = a_.find(std::string(name));
    // A missing key reads as empty text, as a Go map of strings does, so a template may test for
    // an annotation that was not set.
    if (it == a_.end()) return tmpl::Value(std::string());
    return tmpl::Value(it->second);
  }
  std::string TypeName() const override { return "map[string]string"; }

 private:
  const std::map<std::string, std::string>& a_;
};
}  // namespace

// Defined outside the class because AnnotationsObject is complete only from here on. The object
// refers to the command's own map, without copying it.
tmpl::Value CommandObject::AnnotationsValue() const {
  return tmpl::Value(std::make_shared<AnnotationsObject>(c_.Annotations));
}

// Gives this command its own settings on first use. Templates stops at the nearest command that
// has some and merges nothing from further up, so from then on this command, and those below it
// without their own, use this object alone.
HelpTemplates& Command::OwnTemplates() {
  if (!templates_) templates_ = std::make_shared<HelpTemplates>();
  return *templates_;
}

// Searches from this command up to the root; the first settings found apply as a whole.
HelpTemplates& Command::Templates() {
  for (Command* c = this; c; c = c->parent_) {
    if (c->templates_) return *c->templates_;
  }
  // A tree that adds nothing to its templates shares the parses of the standard ones.
  static HelpTemplates standard;
  return standard;
}

// Goes through OwnTemplates so that the shared standard object is not changed for other trees.
// With false, even the standard help text is parsed and executed as a template.
void Command::UseTemplateRenderers(bool on) { OwnTemplates().renderers_on = on; }

std::string TrimTrailingWhitespaces(std::string_view s) { return std::string(ascii::TrimRight(s)); }

// Pads on the right with blanks, counting bytes: "get" with width 6 gains three. Text already that
// long is returned whole, and the signed comparison makes a negative width add nothing rather than
// wrap to a huge count.
std::string RightPad(std::string s, int64_t width) {
  if (static_cast<int64_t>(s.size()) < width) s.append(static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

// Adding a name again replaces the earlier function.
void Command::AddTemplateFunc(std::string name, std::function<TemplateFuncResult(Command&)> fn) {
  HelpTemplates& own = OwnTemplates();
  own.funcs[std::move(name)] = std::move(fn);
  own.parsed.clear();  // they were parsed with the functions known then
}

namespace {

// Built once and shared; AllFuncs works on a copy, so added functions do not leak into this base.
const tmpl::FuncMap& TemplateFuncs() {
  static const tmpl::FuncMap base = [] {
    tmpl::FuncMap m;
    // Lenient argument reading: a missing argument is empty text, and a value that is not text is
    // used in its printed form.
    auto text_arg = [](std::span<const tmpl::Value> args, std::size_t i) -> std::string {
      if (i >= args.size()) return "";
      if (const auto* s = args[i].AsString()) return *s;
      return args[i].Print();
    };
    m["trim"] = [text_arg](std::span<const tmpl::Value> a) -> Expected<tmpl::Value> {
      return tmpl::Value(std::string(ascii::Trim(text_arg(a, 0))));
    };
    m["trimRightSpace"] = [text_arg](std::span<const tmpl::Value> a) -> Expected<tmpl::Value> {
      return tmpl::Value(std::string(ascii::TrimRight(text_arg(a, 0))));
    };
    m["trimTrailingWhitespaces"] = m["trimRightSpace"];
    m["rpad"] = [text_arg](std::span<const tmpl::Value> a) -> Expected<tmpl::Value> {
      int64_t pad = 0;
      // Without an integer second argument the width stays 0 and the text comes back unpadded.
      if (a.size() > 1 && a[1].AsInt()) pad = *a[1].AsInt();
      return tmpl::Value(RightPad(text_arg(a, 0), pad));
    };
    m["appendIfNotPresent"] = [text_arg](std::span<const tmpl::Value> a) -> Expected<tmpl::Value> {
      std::string s = text_arg(a, 0), t = text_arg(a, 1);
      // Looks for t anywhere in s, not just at the end: "a b c" with "b" stays as it is, while "a"
      // with "b" becomes "ab". An empty t is found in every text, so it changes nothing.
      if (s.find(t) != std::string::npos) return tmpl::Value(s);
      return tmpl::Value(s + t);
    };
    return m;
  }();
  return base;
}

tmpl::FuncMap AllFuncs(const HelpTemplates& templates) {
  tmpl::FuncMap m = TemplateFuncs();
  // Added functions go in after the built-in ones, so one named "rpad" would take the place of the
  // built-in.
  for (const auto& [name, fn] : templates.funcs) {
    // Captures fn by value, so a template parsed earlier keeps a working function even after the
    // entry in funcs is replaced.
    m[name] = [fn](std::span<const tmpl::Value> args) -> Expected<tmpl::Value> {
      const tmpl::Object* o = args.empty() ? nullptr : args[0].AsObject();
      // A missing argument, a plain value and another kind of object such as a flag set all end as
      // a null pointer here, and so as the error below. The template must pass the command itself,
      // as in {{name .}}.
      const auto* c = dynamic_cast<const CommandObject*>(o);
      if (!c) return errors::Fail("expected a command");
      TemplateFuncResult r = fn(c->command());
      // Booleans and integers keep their type on the way back, so that a template can test or
      // compare them; what is left is text.
      if (auto* b = std::get_if<bool>(&r)) return tmpl::Value(*b);
      if (auto* i = std::get_if<int64_t>(&r)) return tmpl::Value(*i);
      return tmpl::Value(std::get<std::string>(r));
    };
  }
  return m;
}

// What the standard help template renders.
void RenderDefaultHelp(Command& c, std::string& out) {
  // Must give the same output as DefaultHelpTemplate; a change to one needs the same change in the
  // other.
  const std::string& text = c.Long.empty() ? c.Short : c.Long;
  // Emptiness is tested before trimming, as the template's "with" does: a Long of one newline
  // still writes the two line ends.
  if (!text.empty()) {
    out += ascii::TrimRight(text);
    out += "\n\n";
  }
  if (c.Runnable() || c.HasSubCommands()) out += c.UsageString();
}

Status Render(std::ostream& out, const std::string& text, Command& c) {
  HelpTemplates& templates = c.Templates();
  // Compares the full text, so a help template that differs by one character takes the engine's
  // path below.
  if (templates.renderers_on && text == DefaultHelpTemplate()) {
    std::string buf;
    RenderDefaultHelp(c, buf);
    out << buf;
    return {};
  }
  auto& parsed = templates.parsed;
  auto it = parsed.find(text);
  if (it == parsed.end()) {
    auto t = tmpl::Parse(text, AllFuncs(templates), "top");
    // A text that fails to parse is not kept: nothing is written, and the next render tries it
    // again.
    if (!t) return std::unexpected(t.error());
    it = parsed.emplace(text, std::move(*t)).first;
  }
  const tmpl::Template t = it->second;  // a shared handle: a nested render may add to the map
  std::string buf;
  auto s = tmpl::Execute(t, tmpl::Value(std::make_shared<CommandObject>(c)), buf);
  // Written before the status is returned, so whatever the template produced ahead of a failure
  // still appears, followed by the caller's error line.
  out << buf;
  return s;
}

}  // namespace

// Each {{if}} opens at the end of the line before its section, so a skipped section leaves no
// blank lines behind. Without groups there is one "Available Commands" list; with groups each
// title gets the commands of its ID, and those with an empty GroupID follow under "Additional
// Commands". The list is held in $cmds because the dot means the group or command inside a range.
// The help command is listed by name even when it does not count as available.
const std::string& DefaultUsageTemplate() {
  static const std::string t =
      R"(Usage:{{if .Runnable}}
  {{.UseLine}}{{end}}{{if .HasAvailableSubCommands}}
  {{.CommandPath}} [command]{{end}}{{if gt (len .Aliases) 0}}

Aliases:
  {{.NameAndAliases}}{{end}}{{if .HasExample}}

Examples:
{{.Example}}{{end}}{{if .HasAvailableSubCommands}}{{$cmds := .Commands}}{{if eq (len .Groups) 0}}

Available Commands:{{range $cmds}}{{if (or .IsAvailableCommand (eq .Name "help"))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{else}}{{range $group := .Groups}}

{{.Title}}{{range $cmds}}{{if (and (eq .GroupID $group.ID) (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}{{if not .AllChildCommandsHaveGroup}}

Additional Commands:{{range $cmds}}{{if (and (eq .GroupID "") (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}{{end}}{{end}}{{if .HasAvailableLocalFlags}}

Flags:
{{.LocalFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasAvailableInheritedFlags}}

Global Flags:
{{.InheritedFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasHelpSubCommands}}

Additional help topics:{{range .Commands}}{{if .IsAdditionalHelpTopicCommand}}
  {{rpad .CommandPath .CommandPathPadding}} {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableSubCommands}}

Use "{{.CommandPath}} [command] --help" for more information about a command.{{end}}
)";
  return t;
}

// This text is also what Render compares against to choose the coded version.
const std::string& DefaultHelpTemplate() {
  static const std::string t = R"({{with (or .Long .Short)}}{{. | trimTrailingWhitespaces}}

{{end}}{{if or .Runnable .HasSubCommands}}{{.UsageString}}{{end}})";
  return t;
}

// An empty template counts as not set, so the search goes on to the parent and ends at the
// standard text.
std::string Command::UsageTemplate() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (!c->usage_template_.empty()) return c->usage_template_;
  }
  return DefaultUsageTemplate();
}

// Does not look along the tree, unlike UsageTemplate.
std::string Command::HelpTemplate() const { return DefaultHelpTemplate(); }

// The function found may belong to an ancestor, so it takes the command to describe as its
// argument instead of being tied to the one that set it.
std::function<Status(Command&)> Command::UsageFunc() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->usage_func_) return c->usage_func_;
  }
  return [](Command& c) -> Status {
    c.MergePersistentFlags();
    auto s = Render(c.OutOrStderr(), c.UsageTemplate(), c);
    if (!s) c.ErrOrStderr() << "Error: " << s.error().message() << "\n";
    return s;
  };
}

// Help text goes to the output stream, while usage falls back to standard error. The returned
// function gives no status, so a failed render shows only as the error line.
std::function<void(Command&, const Arguments&)> Command::HelpFunc() const {
  return [](Command& c, const Arguments&) {
    c.MergePersistentFlags();
    auto s = Render(c.OutOrStdout(), c.HelpTemplate(), c);
    if (!s) c.ErrOrStderr() << "Error: " << s.error().message() << "\n";
  };
}

// Installs a usage function that bypasses UsageTemplate and the engine. Commands below inherit it
// through UsageFunc unless they set their own, and render is then called with the command being
// described.
void Command::SetUsageRenderer(UsageRenderer render) {
  SetUsageFunc([render = std::move(render)](Command& c) -> Status {
    c.MergePersistentFlags();
    std::string buf;
    render(c, buf);
    c.OutOrStderr() << buf;
    return {};
  });
}

Status Command::Usage() { return UsageFunc()(*this); }

// Reports success in every case, because the help function has no result to pass on.
Status Command::Help() {
  HelpFunc()(*this, {});
  return {};
}

// Captures what Usage prints by pointing the command's own streams at a buffer for the length of
// the call, then putting the earlier pointers back. A usage function must therefore write through
// the command's streams for its text to be caught.
std::string Command::UsageString() {
  std::ostringstream buf;
  std::ostream* out = out_;
  std::ostream* err = err_;
  out_ = &buf;
  // The error stream is caught too, so the line that the default usage function prints on a failed
  // render ends up in the returned text; the status itself is dropped.
  err_ = &buf;
  (void)Usage();
  out_ = out;
  err_ = err;
  return buf.str();
}

}  // namespace kivo::cli
