// Nested commands in the manner of the de-facto standard nested-command library: use lines,
// aliases, groups, persistent and local flags, argument checks, pre-runs, help and usage rendered
// from text templates, "Did you mean this?" suggestions, the help and completion commands and the
// hidden __complete protocol of the shell scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/cli/flag.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

// The record of what one run of the program hands its commands (streams, session maker, app
// opener, ...). The framework only carries it from the root to the commands under it; the
// program defines it, and keeping it a declared type here makes a command read it typed.
namespace kivo::services {
struct Services;
}

namespace kivo::cli {

class Command;

using Arguments = std::vector<std::string>;
using RunFunc = std::function<Status(Command&, const Arguments&)>;
using PositionalArgs = std::function<Status(Command&, const Arguments&)>;

// Shell-completion directives, as the completion scripts read them.
enum ShellCompDirective : int {
  ShellCompDirectiveDefault = 0,
  ShellCompDirectiveError = 1,
  ShellCompDirectiveNoSpace = 2,
  ShellCompDirectiveNoFileComp = 4,
  ShellCompDirectiveFilterFileExt = 8,
  ShellCompDirectiveFilterDirs = 16,
  ShellCompDirectiveKeepOrder = 32,
};

// What a template function taking a command gives a help or usage template.
using TemplateFuncResult = std::variant<bool, int64_t, std::string>;
// A usage written in code in place of a template.
using UsageRenderer = std::function<void(Command&, std::string& out)>;
// The template functions and parsed templates of a command tree's help.
struct HelpTemplates;

struct CompletionResult {
  std::vector<std::string> values;  // each a value, or a value, a tab and a description
  int directive = ShellCompDirectiveDefault;
};
using CompletionFunc = std::function<CompletionResult(Command&, const Arguments&, std::string_view)>;

struct Group {
  std::string ID;
  std::string Title;
};

// Argument checks.
PositionalArgs NoArgs();
PositionalArgs MinimumNArgs(int n);
PositionalArgs ExactArgs(int n);
PositionalArgs RangeArgs(int min, int max);

// The run of a group command: it prints the command's help. Given a word that names none of
// its commands, the group fails as an unknown command instead (as a command without a run does).
Status RunHelp(Command& cmd, const Arguments& args);

// The error kind of "help was asked for" (-h, --help, a command that runs nothing).
inline constexpr std::string_view kHelpRequested = "help";

// Annotation that marks a flag as required.
inline constexpr std::string_view kRequiredFlagAnnotation = "cobra_annotation_bash_completion_one_required_flag";

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;
  std::vector<std::string> Aliases;
  std::vector<std::string> SuggestFor;
  std::string Short;
  std::string GroupID;
  std::string Long;
  std::string Example;
  std::vector<std::string> ValidArgs;
  CompletionFunc ValidArgsFunction;
  PositionalArgs Args;
  std::string Deprecated;
  std::map<std::string, std::string> Annotations;
  std::string Version;

  RunFunc PersistentPreRunE;
  RunFunc PreRunE;
  RunFunc RunE;
  RunFunc PostRunE;
  RunFunc PersistentPostRunE;

  bool SilenceErrors = false;
  bool SilenceUsage = false;
  bool DisableFlagParsing = false;
  bool DisableAutoGenTag = false;
  bool DisableFlagsInUseLine = false;
  bool DisableSuggestions = false;
  int SuggestionsMinimumDistance = 0;
  bool Hidden = false;

  struct {
    bool DisableDefaultCmd = false;
    bool DisableNoDescFlag = false;
    bool DisableDescriptions = false;
    bool HiddenDefaultCmd = false;
  } CompletionOptions;

  // Called once, right before the command's children are first needed, so that a large tree
  // only materialises the commands a run looks at. It adds the children with AddCommand.
  std::function<void(Command&)> ChildrenInit;

  // Called once, right before the command's flags are first needed (parsing, help, completion,
  // listings), so that a large tree costs nothing for the commands a run never touches.
  std::function<void(Command&)> FlagInit;

  // What a listing of its parent reads of a child, for a child that a listing need not make.
  struct Listing {
    std::string short_text;
    bool available = false;   // as IsAvailableCommand
    bool help_topic = false;  // as IsAdditionalHelpTopicCommand
    struct Sub {
      std::string name;
      std::string short_text;
      bool available = false;
    };
    std::vector<Sub> subs;  // its own children in name order, for listings that show them
  };

  // A child known by its name until it is first needed (AddLazyCommand).
  struct LazyChild {
    std::string name;
    std::vector<std::string> aliases;
    std::map<std::string, std::string> annotations;  // those the command will have
    std::string group;  // set as the command's group when it is made, unless empty
    // Makes the command; none drops the child. An error drops it too, and the run that needed
    // the child ends with that error (see FailedToMake).
    std::function<Expected<std::unique_ptr<Command>>()> make;
    // When set, listings read the child from here and leave it unmade.
    std::shared_ptr<const Listing> listing;
    // When set, makes `listing` when a listing first reads the child, so that a run which
    // lists nothing pays nothing for it. It may give none: the listing then makes the child.
    std::function<std::shared_ptr<const Listing>()> list;
  };

  // --- tree ---
  Command* AddCommand(std::unique_ptr<Command> child);
  // Adds a child that is made when first needed: a lookup of its name or an alias makes it
  // alone; anything that lists the children makes them all, each in the place it was added.
  LazyChild& AddLazyCommand(LazyChild child);
  // Visits every child in the order added, made (`made`) or not yet (`lazy`), making none.
  void VisitChildren(const std::function<void(Command* made, LazyChild* lazy)>& fn);
  // For listings: visits every child in the order added, as Kids() makes them. A child not made
  // yet that has a Listing (or a `list` that makes one) goes to `listed` and stays unmade; every
  // other child is made for good and goes to `made`.
  void VisitChildrenForListing(const std::function<void(Command& made)>& made,
                               const std::function<void(const LazyChild& child)>& listed);
  // The help command the parent added for itself.
  bool IsHelpCommand() const;
  std::unique_ptr<Command> RemoveCommand(Command* child);
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command* Root();
  // Children in name order.
  std::vector<Command*> Commands();
  bool HasSubCommands() { return !Slots().empty(); }
  bool HasAvailableSubCommands();
  Command* FindChild(std::string_view name_or_alias);

  void AddGroup(Group g) { groups_.push_back(std::move(g)); }
  const std::vector<Group>& Groups() const { return groups_; }
  bool AllChildCommandsHaveGroup();

  // --- names ---
  std::string Name() const;
  // The same, as a view into Use.
  std::string_view NameView() const { return std::string_view(Use).substr(0, Use.find(' ')); }
  bool HasAlias(std::string_view s) const;
  std::string NameAndAliases() const;
  std::string CommandPath() const;
  std::string UseLine();
  int NamePadding() const;
  int CommandPathPadding() const;
  // The paddings NamePadding and CommandPathPadding give this command's children.
  int ChildNamePadding() const;
  int ChildPathPadding() const;
  bool Runnable() const { return static_cast<bool>(RunE); }
  // Whether the command's run is RunHelp: it is a group that runs nothing of its own.
  bool RunsHelp() const;
  bool IsAvailableCommand();
  bool IsAdditionalHelpTopicCommand();
  bool HasHelpSubCommands();
  bool HasExample() const { return !Example.empty(); }

  // --- flags ---
  FlagSet& Flags();
  FlagSet& PersistentFlags();
  FlagSet& LocalFlags();
  FlagSet& InheritedFlags();
  FlagSet& NonInheritedFlags() { return LocalFlags(); }
  bool HasAvailableFlags();
  bool HasAvailableLocalFlags();
  bool HasAvailableInheritedFlags();
  bool HasAvailablePersistentFlags();
  void InitFlags();  // runs FlagInit once
  cli::Flag* LookupFlag(std::string_view name);  // own, persistent or inherited
  Status ParseFlags(const Arguments& args);
  Status MarkFlagRequired(std::string_view name);
  Status RegisterFlagCompletionFunc(std::string_view flag_name, CompletionFunc fn);
  const CompletionFunc* GetFlagCompletionFunc(const cli::Flag* flag) const;
  void SetFlagErrorFunc(std::function<Error(Command&, Error)> fn) { flag_error_func_ = std::move(fn); }
  std::function<Error(Command&, Error)> FlagErrorFunc() const;
  void InitDefaultHelpFlag();

  // --- running ---
  void SetArgs(Arguments args) { args_ = std::move(args); has_args_ = true; }
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& OutOrStderr() const;
  std::ostream& ErrOrStderr() const;
  std::istream& InOrStdin() const;
  const context::Context& Context() const;
  void SetContext(context::Context ctx) {
    ctx_ = std::move(ctx);
    has_ctx_ = true;
  }
  // Records why a part of the tree under this command's root could not be made (a lazy child,
  // the children of ChildrenInit, the flags of FlagInit): the run that needed it ends with the
  // first such error rather than going on without the part.
  void FailedToMake(Error error);
  const std::optional<Error>& MakeFailure() const { return make_failure_; }
  // The services of the run this command is part of: those of the root, which each run sets,
  // else those of the nearest command on the way up that carries some; null when none were set.
  const services::Services* Services() const;
  void SetServices(std::shared_ptr<const services::Services> services) { services_ = std::move(services); }

  // Runs the command line given with SetArgs from this (root) command; returns the command that
  // ran (or was being looked for) and its error.
  std::pair<Command*, Status> ExecuteC();
  Status Execute() { return ExecuteC().second; }

  // Looks the words up as the parser does: walks down by names and aliases, skipping flags.
  // Fails only for an unknown first word at the root.
  std::pair<Command*, Status> Find(const Arguments& args, Arguments* rest = nullptr);
  std::string SuggestionsFor(std::string_view typed);  // the "Did you mean this?" block

  Status ValidateArgs(const Arguments& args);
  Status ValidateRequiredFlags();

  // --- help and usage ---
  void SetUsageTemplate(std::string t) { usage_template_ = std::move(t); }
  std::string UsageTemplate() const;  // own, else the nearest ancestor's, else the default
  std::string HelpTemplate() const;
  void SetUsageFunc(std::function<Status(Command&)> fn) { usage_func_ = std::move(fn); }
  // The usage of this command and the commands under it that set none of their own, as `render`
  // writes it, with the flags the command has from its parents merged first.
  void SetUsageRenderer(UsageRenderer render);
  std::function<Status(Command&)> UsageFunc() const;
  std::function<void(Command&, const Arguments&)> HelpFunc() const;
  Status Usage();
  Status Help();
  // Template functions of the help and usage templates of this command and the commands under it
  // (the nearest command up the tree that has some lends them).
  void AddTemplateFunc(std::string name, std::function<TemplateFuncResult(Command&)> fn);
  // Off, the standard help template goes through the engine too (to compare the two).
  void UseTemplateRenderers(bool on);
  HelpTemplates& Templates();
  std::string UsageString();

  // The help and completion commands that execution adds to a root with sub-commands.
  void InitDefaultHelpCmd();
  void InitDefaultCompletionCmd();

 private:
  friend class CommandObject;
  const std::vector<std::unique_ptr<Command>>& Kids();
  // The children as added, lazy ones still unmade (null), after ChildrenInit ran.
  const std::vector<std::unique_ptr<Command>>& Slots();
  LazyChild* LazyAt(std::size_t i) const { return i < lazies_.size() ? lazies_[i].get() : nullptr; }
  // Makes the lazy child at `i`; none when it could not be made (its place is then removed).
  Command* MakeChild(std::size_t i);
  void NoteChildName(std::string_view name);
  void MergePersistentFlags();
  Status Run(const Arguments& args);
  std::pair<Command*, Arguments> InnerFind(const Arguments& args);
  Arguments StripFlags(const Arguments& args);
  CompletionResult GetCompletions(const Arguments& args, Command** final_cmd);
  Status RunComplete(const Arguments& args);

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<LazyChild>> lazies_;  // beside children_, for the unmade ones
  std::vector<Group> groups_;
  std::size_t max_name_len_ = 0;
  std::size_t max_path_len_ = 0;
  std::unique_ptr<FlagSet> flags_;
  std::unique_ptr<FlagSet> pflags_;
  std::unique_ptr<FlagSet> lflags_;
  std::unique_ptr<FlagSet> iflags_;
  std::unique_ptr<FlagSet> parents_pflags_;
  // What the last merge of persistent flags saw: the serial and size of each flag set it read,
  // this command's own first, then its persistent flags and each parent's, nearest first. A merge
  // that would see the same again has nothing to add. Serials, unlike addresses, never name
  // another set, so a command moved under a parent made where its old parent lived merges again.
  struct MergedSet {
    std::uint64_t serial = 0;
    std::size_t size = 0;
  };
  std::vector<MergedSet> merged_from_;
  // The serial of the parents' set that the local and inherited sets were made beside: each
  // merge that rebuilds makes a new one.
  std::uint64_t lflags_from_ = 0, iflags_from_ = 0;
  bool MergeIsCurrent();
  bool flags_initialized_ = false;
  std::function<Error(Command&, Error)> flag_error_func_;
  // The completion functions of flags, kept by the root of the tree they were registered in and
  // looked up from a command upwards (a function registered before its command joined a tree is
  // found too). They end with the tree: a later flag at a freed flag's address has none.
  std::map<const Flag*, CompletionFunc> flag_completions_;
  std::string usage_template_;
  std::function<Status(Command&)> usage_func_;
  Command* help_command_ = nullptr;
  Arguments args_;
  bool has_args_ = false;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  context::Context ctx_;
  bool has_ctx_ = false;
  std::shared_ptr<const services::Services> services_;
  std::optional<Error> make_failure_;  // on the root
  std::shared_ptr<HelpTemplates> templates_;
  HelpTemplates& OwnTemplates();
};

// The texts the template functions of the same names make.
std::string TrimTrailingWhitespaces(std::string_view s);
std::string RightPad(std::string s, int64_t width);

// The name of the hidden command the shell scripts call.
inline constexpr std::string_view kShellCompRequestCmd = "__complete";
inline constexpr std::string_view kShellCompNoDescRequestCmd = "__completeNoDesc";

// The standard usage and help templates.
const std::string& DefaultUsageTemplate();
const std::string& DefaultHelpTemplate();

// Levenshtein distance, optionally ignoring case (for suggestions).
int LevenshteinDistance(std::string_view a, std::string_view b, bool ignore_case);

// Completion scripts.
std::string GenBashCompletion(const std::string& root, bool descriptions);
std::string GenZshCompletion(const std::string& root, bool descriptions);
std::string GenFishCompletion(const std::string& root, bool descriptions);
std::string GenPowerShellCompletion(const std::string& root, bool descriptions);

}  // namespace kivo::cli
