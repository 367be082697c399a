/*
 * Keeps a tree of commands, finds the one a command line names and runs it. ExecuteC goes to the
 * root, Find walks down by sub-command words, and Run parses the merged flags, checks the
 * arguments and calls the hooks. Children may be lazy: while lazies_ is not empty it runs parallel
 * to children_, and a null child is described by the entry at the same index. MakeChild fills such
 * a place or removes it, so loops over the children must allow for a shift. The first failure to
 * make a part is held in the root's make_failure_ and ends the run.
 */
#include "platform/cli/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>
#include <utility>

#include "platform/ascii/ascii.h"
#include "platform/errors/kinds.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::cli {

// ExecuteC recognises a request for help by comparing error kinds, so two differing constants
// could turn help into an ordinary failure.
static_assert(kHelpRequested == errors::kHelpRequested, "one kind of error, one name");

namespace {

// An unknown flag gives false, the same as a flag that needs a value, so TakesNextWordAsValue
// skips the word after an unknown "--name" too.
bool HasNoOptDefVal(std::string_view name, FlagSet& flags) {
  Flag* f = flags.Lookup(name);
  return f && !f->NoOptDefVal.empty();
}

// Looks at the first letter alone; the check for an empty name comes first because a shorthand
// needs one byte.
bool ShortHasNoOptDefVal(std::string_view name, FlagSet& flags) {
  if (name.empty()) return false;
  Flag* f = flags.ShorthandLookup(name.substr(0, 1));
  return f && !f->NoOptDefVal.empty();
}

// "--name" or "-n" without "=" whose flag needs a value: the next word is that value.
bool TakesNextWordAsValue(const std::string& s, FlagSet& flags) {
  // Callers must stop at a bare "--" before asking, since the next test would read it as a long
  // flag with an empty name.
  if (s.find('=') != std::string::npos) return false;
  if (s.starts_with("--")) return !HasNoOptDefVal(std::string_view(s).substr(2), flags);
  // Exactly two bytes are needed: "-n" may take the next word, while "-nfoo" has more after its
  // letter and a lone "-" has no letter, so neither does.
  return s.starts_with("-") && s.size() == 2 && !ShortHasNoOptDefVal(std::string_view(s).substr(1), flags);
}

// SuggestionsFor makes the lazy children of cmd to read their names, a cost paid here on the
// failing path.
Status UnknownCommand(Command& cmd, const std::string& word) {
  return errors::Fail(fmt::format("unknown command {} for {}{}", gofmt::Quote(word),
                                  gofmt::Quote(cmd.CommandPath()), cmd.SuggestionsFor(word)));
}

// A group runs nothing of its own with a word: a word that names none of its commands is a
// mistyped command, at the root as at any depth, and not help to print with success. A command
// that runs something with sub-commands below it takes the words as its arguments.
Status LegacyArgs(Command& cmd, const Arguments& args) {
  if (args.empty() || !cmd.HasSubCommands()) return {};
  // The root refuses a stray word even when it runs something itself. Below the root, that happens
  // when the command runs nothing or its RunE is RunHelp.
  if (!cmd.HasParent() || !cmd.Runnable() || cmd.RunsHelp()) return UnknownCommand(cmd, args[0]);
  return {};
}

}  // namespace

PositionalArgs NoArgs() {
  return [](Command& cmd, const Arguments& args) -> Status {
    if (args.empty()) return {};
    // A group's own commands are the words it knows, so it names the near ones.
    if (cmd.HasSubCommands()) return UnknownCommand(cmd, args[0]);
    // Without sub-commands there is nothing to suggest, so the message ends at the command path.
    return errors::Fail(
        fmt::format("unknown command {} for {}", gofmt::Quote(args[0]), gofmt::Quote(cmd.CommandPath())));
  };
}
PositionalArgs MinimumNArgs(int n) {
  return [n](Command&, const Arguments& args) -> Status {
    if (static_cast<int>(args.size()) < n) {
      return errors::Fail(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return {};
  };
}
PositionalArgs ExactArgs(int n) {
  return [n](Command&, const Arguments& args) -> Status {
    if (static_cast<int>(args.size()) != n) {
      return errors::Fail(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}
// Both ends are included: RangeArgs(1, 3) accepts one, two or three arguments and refuses none or
// four.
PositionalArgs RangeArgs(int min, int max) {
  return [min, max](Command&, const Arguments& args) -> Status {
    int n = static_cast<int>(args.size());
    if (n < min || n > max) {
      return errors::Fail(fmt::format("accepts between {} and {} arg(s), received {}", min, max, n));
    }
    return {};
  };
}

// Counts single-byte insertions, deletions and replacements, so two swapped letters cost 2, as in
// "lgo" and "log". One row is enough: before round i, d[j] is the distance between the first i - 1
// bytes of a and the first j of b.
int LevenshteinDistance(std::string_view a_in, std::string_view b_in, bool ignore_case) {
  std::string a(a_in), b(b_in);
  if (ignore_case) {
    a = ascii::Lower(a);
    b = ascii::Lower(b);
  }
  std::vector<int> d(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // prev holds the diagonal value of the row before, which d[j] is about to overwrite. For "ab"
    // and "b" the row goes from {0, 1} to {1, 1} to {2, 1}: in the last step the equal "b" costs 0
    // and adds to prev = 1, giving 1.
    int prev = d[0];
    d[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      int cur = d[j];
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[j] = std::min({d[j] + 1, d[j - 1] + 1, prev + cost});
      prev = cur;
    }
  }
  return d[b.size()];
}

// --- tree ---

const std::vector<std::unique_ptr<Command>>& Command::Slots() {
  // ChildrenInit is emptied before it is called, because it adds children to this same command and
  // AddCommand and AddLazyCommand come back here; left in place, it would call itself without end.
  if (ChildrenInit) {
    auto init = std::move(ChildrenInit);
    ChildrenInit = nullptr;
    init(*this);
  }
  return children_;
}

// Gives the child at index i, making it if needed. On null the place has been erased from both
// vectors and the next child sits at i, so a caller must not advance. An empty place must have its
// entry in lazies_.
Command* Command::MakeChild(std::size_t i) {
  if (children_[i]) return children_[i].get();
  // Refers to the object the pointer owns, not to the vector's slot, so it stays good until the
  // reset below.
  const LazyChild& lazy = *lazies_[i];
  Expected<std::unique_ptr<Command>> made = nullptr;
  if (lazy.make) made = lazy.make();
  if (!made) FailedToMake(made.error());
  // An error has been recorded by now; a missing make function or a null result drops the child
  // without recording anything.
  if (!made || !*made) {
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
    lazies_.erase(lazies_.begin() + static_cast<std::ptrdiff_t>(i));
    return nullptr;
  }
  if (!lazy.group.empty()) (*made)->GroupID = lazy.group;
  (*made)->parent_ = this;
  // The new child may carry a failure from the time it was a root of its own. Exchange takes it
  // out, so that it is held in one place, at the root of this tree.
  if ((*made)->make_failure_) FailedToMake(*std::exchange((*made)->make_failure_, std::nullopt));
  lazies_[i].reset();
  children_[i] = std::move(*made);
  return children_[i].get();
}

// The first failure wins and later ones are dropped. Called on a command that has no parent yet,
// this stores the failure there, until AddCommand or MakeChild carries it up.
void Command::FailedToMake(Error error) {
  Command* root = Root();
  if (!root->make_failure_) root->make_failure_ = std::move(error);
}

// Makes the lazy children in order, moving on only when the place is filled, since a dropped one
// pulls the next to the same index. Afterwards an empty lazies_ means that no place is null.
const std::vector<std::unique_ptr<Command>>& Command::Kids() {
  Slots();
  for (std::size_t i = 0; i < children_.size();) {
    if (children_[i] || MakeChild(i)) ++i;
  }
  lazies_.clear();
  return children_;
}

// Measures the path from its parts, as a lazy child has no command to ask: below "app", the name
// "run" gives 3 + 1 + 3 = 7, the 1 being the space.
void Command::NoteChildName(std::string_view name) {
  max_name_len_ = std::max(max_name_len_, name.size());
  max_path_len_ = std::max(max_path_len_, CommandPath().size() + 1 + name.size());
}

// Takes ownership; the pointer returned stays valid while the child is in the tree. Slots comes
// first so that children from ChildrenInit precede this one, and parent_ must be set before
// CommandPath is measured.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  Slots();
  child->parent_ = this;
  // A failure noted while the child stood alone belongs to the tree it joins.
  if (child->make_failure_) FailedToMake(*std::exchange(child->make_failure_, std::nullopt));
  max_name_len_ = std::max(max_name_len_, child->Name().size());
  max_path_len_ = std::max(max_path_len_, child->CommandPath().size());
  children_.push_back(std::move(child));
  // An empty entry keeps the two vectors the same length; with no lazy children there is nothing
  // to keep in step.
  if (!lazies_.empty()) lazies_.emplace_back();
  return children_.back().get();
}

// The reference returned lasts until the child is made or removed, as MakeChild then frees the
// entry.
Command::LazyChild& Command::AddLazyCommand(LazyChild child) {
  Slots();
  NoteChildName(child.name);
  // Fills lazies_ up with null entries for children already made. With three made and no lazy one,
  // it grows to 3, and the new child then takes index 3 in both vectors.
  lazies_.resize(children_.size());
  children_.emplace_back();
  return *lazies_.emplace_back(std::make_unique<LazyChild>(std::move(child)));
}

// Makes nothing: a child that is still lazy is passed with made null, for fn to read from its
// description.
void Command::VisitChildren(const std::function<void(Command* made, LazyChild* lazy)>& fn) {
  Slots();
  for (std::size_t i = 0; i < children_.size(); ++i) fn(children_[i].get(), LazyAt(i));
}

// Spares making a child where its listing will do. The listing is asked for once and kept for
// later calls; a child that gives none is made and passed to the other callback.
void Command::VisitChildrenForListing(const std::function<void(Command& made)>& made,
                                      const std::function<void(const LazyChild& child)>& listed) {
  Slots();
  for (std::size_t i = 0; i < children_.size();) {
    if (!children_[i]) {
      LazyChild& lazy = *lazies_[i];
      if (!lazy.listing && lazy.list) {
        lazy.listing = lazy.list();
        lazy.list = nullptr;  // one that gave none is made below, once
      }
      if (lazy.listing) {
        listed(lazy);
        ++i;
        continue;
      }
      if (!MakeChild(i)) continue;  // dropped: the next child now sits at i
    }
    made(*children_[i]);
    ++i;
  }
}

bool Command::IsHelpCommand() const { return parent_ && parent_->help_command_ == this; }

// Hands ownership to the caller, so ignoring the result destroys the command. A child that is not
// found gives null and changes nothing.
std::unique_ptr<Command> Command::RemoveCommand(Command* child) {
  Slots();
  std::unique_ptr<Command> out;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].get() == child) {
      out = std::move(children_[i]);
      children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < lazies_.size()) lazies_.erase(lazies_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (out) {
    out->parent_ = nullptr;
    // The widths otherwise only grow, so the longest name may have just left; they are measured
    // again from zero, using the description's name where a child is not made.
    max_name_len_ = 0;
    max_path_len_ = 0;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      NoteChildName(children_[i] ? children_[i]->Name() : LazyAt(i)->name);
    }
  }
  return out;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

// Services set at the root win over those of a nearer command. Without them, the search goes from
// this command upward and stops below the root, which has been asked already.
const services::Services* Command::Services() const {
  const Command* root = this;
  while (root->parent_) root = root->parent_;
  if (root->services_) return root->services_.get();
  for (const Command* c = this; c != root; c = c->parent_) {
    if (c->services_) return c->services_.get();
  }
  return nullptr;
}

std::vector<Command*> Command::Commands() {
  // Children are kept sorted by name once listed, as the help and the suggestions see them.
  Kids();
  auto& kids = children_;
  // Help lists the children many times over; after the first sort they are found in order.
  auto less = [](const auto& a, const auto& b) { return a->NameView() < b->NameView(); };
  // Kids has filled the places and emptied lazies_, so the comparison may dereference each child
  // and the reordering breaks no pairing by index. The stable sort leaves children of equal name
  // in the order they were added.
  if (!std::is_sorted(kids.begin(), kids.end(), less)) std::stable_sort(kids.begin(), kids.end(), less);
  std::vector<Command*> out;
  out.reserve(kids.size());
  for (const auto& c : kids) out.push_back(c.get());
  return out;
}

bool Command::HasAvailableSubCommands() {
  for (const auto& c : Kids()) {
    if (c->IsAvailableCommand()) return true;
  }
  return false;
}

// Compares a lazy child by the name and aliases of its description and makes it only on a match.
// If making it fails, the search goes on, so a later child of the same name can still be found.
Command* Command::FindChild(std::string_view name) {
  Slots();
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (const Command* c = children_[i].get()) {
      if (c->Name() == name || c->HasAlias(name)) return children_[i].get();
      continue;
    }
    const LazyChild* lazy = LazyAt(i);
    if (lazy->name != name && std::find(lazy->aliases.begin(), lazy->aliases.end(), name) == lazy->aliases.end())
      continue;
    if (Command* made = MakeChild(i)) return made;
    // At index 0 this wraps round, which is well defined for an unsigned type, and the loop's
    // increment brings it back to 0.
    --i;  // the place was removed
  }
  return nullptr;
}

bool Command::AllChildCommandsHaveGroup() {
  for (const auto& c : Kids()) {
    // The parent's help command is never "available", so it is named here to make its missing
    // group count as well.
    if ((c->IsAvailableCommand() || c.get() == help_command_) && c->GroupID.empty()) return false;
  }
  return true;
}

Status RunHelp(Command& cmd, const Arguments&) { return cmd.Help(); }

// Recognises RunHelp by its address, so RunE must hold the plain function: a lambda that calls
// RunHelp has another target type and gives false.
bool Command::RunsHelp() const {
  auto* run = RunE.target<Status (*)(Command&, const Arguments&)>();
  return run && *run == &RunHelp;
}

// --- names ---

std::string Command::Name() const { return std::string(NameView()); }

bool Command::HasAlias(std::string_view s) const {
  return std::find(Aliases.begin(), Aliases.end(), s) != Aliases.end();
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const auto& a : Aliases) out += ", " + a;
  return out;
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

// Ancestors appear by name, but this command by its whole Use text. Inherited flags count for
// "[flags]", as HasAvailableFlags merges them first.
std::string Command::UseLine() {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  if (DisableFlagsInUseLine) return line;
  if (HasAvailableFlags() && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

int Command::ChildNamePadding() const {
  constexpr std::size_t kMinNamePadding = 11;
  return static_cast<int>(std::max(kMinNamePadding, max_name_len_));
}

int Command::ChildPathPadding() const {
  constexpr std::size_t kMinCommandPathPadding = 11;
  return static_cast<int>(std::max(kMinCommandPathPadding, max_path_len_));
}

int Command::NamePadding() const { return parent_ ? parent_->ChildNamePadding() : 11; }

int Command::CommandPathPadding() const { return parent_ ? parent_->ChildPathPadding() : 11; }

// A group counts as available through any available command below it. Runnable is asked first,
// which spares a runnable command the making of its lazy children.
bool Command::IsAvailableCommand() {
  if (!Deprecated.empty() || Hidden) return false;
  if (parent_ && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

// True when nothing here or below can run and nothing is hidden or deprecated; a command with no
// children that runs nothing qualifies at once.
bool Command::IsAdditionalHelpTopicCommand() {
  if (Runnable() || !Deprecated.empty() || Hidden) return false;
  for (const auto& c : Kids()) {
    if (!c->IsAdditionalHelpTopicCommand()) return false;
  }
  return true;
}

bool Command::HasHelpSubCommands() {
  for (const auto& c : Kids()) {
    if (c->IsAdditionalHelpTopicCommand()) return true;
  }
  return false;
}

// --- flags ---

void Command::InitFlags() {
  if (flags_initialized_) return;
  // Set before FlagInit is called, because that function declares its flags through Flags or
  // PersistentFlags, and both come back here.
  flags_initialized_ = true;
  if (FlagInit) {
    auto init = std::move(FlagInit);
    FlagInit = nullptr;
    init(*this);
  }
}

FlagSet& Command::Flags() {
  if (!flags_) flags_ = std::make_unique<FlagSet>(Name());
  InitFlags();
  return *flags_;
}

// Either accessor triggers FlagInit, so the declared flags are there whichever set is asked for
// first.
FlagSet& Command::PersistentFlags() {
  if (!pflags_) pflags_ = std::make_unique<FlagSet>(Name());
  InitFlags();
  return *pflags_;
}

// Compares the sets a merge would read now with those noted at the last one, in the same order:
// own flags, own persistent flags, then each ancestor's. With two ancestors that makes 4 entries.
bool Command::MergeIsCurrent() {
  if (!parents_pflags_) return false;
  std::size_t i = 0;
  auto same = [&](const FlagSet& fs) {
    bool ok =
        i < merged_from_.size() && merged_from_[i].serial == fs.Serial() && merged_from_[i].size == fs.Size();
    ++i;
    return ok;
  };
  if (!same(Flags()) || !same(PersistentFlags())) return false;
  for (Command* p = parent_; p; p = p->parent_) {
    if (!same(p->PersistentFlags())) return false;
  }
  // Catches a chain that has become shorter, where the sets compared match but noted entries are
  // left over.
  return i == merged_from_.size();
}

void Command::MergePersistentFlags() {
  // Flag sets only grow, so a merge that reads the same sets at the same sizes changes nothing.
  if (MergeIsCurrent()) return;
  // Parents' persistent flags, nearest first, so that a child's own flag shadows an ancestor's.
  parents_pflags_ = std::make_unique<FlagSet>("parents");
  merged_from_.clear();
  merged_from_.push_back({});  // this command's flags, known once they are merged
  merged_from_.push_back({PersistentFlags().Serial(), PersistentFlags().Size()});
  for (Command* p = parent_; p; p = p->parent_) {
    parents_pflags_->AddFlagSet(p->PersistentFlags());
    merged_from_.push_back({p->PersistentFlags().Serial(), p->PersistentFlags().Size()});
  }
  // The command's own persistent flags go in before the ancestors', so that on a shared name the
  // nearer flag stays.
  Flags().AddFlagSet(PersistentFlags());
  Flags().AddFlagSet(*parents_pflags_);
  // Noted after merging because the merge itself enlarges this set: with 3 own flags and 2 merged
  // in, an earlier note of 3 would never match the 5 found later, and each call would merge again.
  merged_from_[0] = {Flags().Serial(), Flags().Size()};
}

// The cached set is reused while parents_pflags_ is still the one it was built from and the
// sorting is unchanged.
FlagSet& Command::LocalFlags() {
  MergePersistentFlags();
  if (lflags_ && lflags_from_ == parents_pflags_->Serial() && lflags_->SortFlags == Flags().SortFlags)
    return *lflags_;
  lflags_ = std::make_unique<FlagSet>(Name());
  lflags_->SortFlags = Flags().SortFlags;
  auto add = [&](cli::Flag& f) {
    // Compares addresses, not names: a flag that came from an ancestor is left out, while one of
    // the command's own that shadows an ancestor's name stays local.
    if (!lflags_->Lookup(f.Name) && &f != parents_pflags_->Lookup(f.Name))
      lflags_->AddFlag(Flags().Shared(f.Name));
  };
  Flags().VisitAll(add);
  PersistentFlags().VisitAll([&](cli::Flag& f) {
    if (!lflags_->Lookup(f.Name) && &f != parents_pflags_->Lookup(f.Name))
      lflags_->AddFlag(PersistentFlags().Shared(f.Name));
  });
  lflags_from_ = parents_pflags_->Serial();
  return *lflags_;
}

// An ancestor's flag whose name is also local is shadowed and left out, so the local set has to be
// brought up to date first.
FlagSet& Command::InheritedFlags() {
  MergePersistentFlags();
  FlagSet& local = LocalFlags();
  if (iflags_ && iflags_from_ == parents_pflags_->Serial()) return *iflags_;
  iflags_ = std::make_unique<FlagSet>(Name());
  parents_pflags_->VisitAll([&](cli::Flag& f) {
    if (!iflags_->Lookup(f.Name) && !local.Lookup(f.Name)) iflags_->AddFlag(parents_pflags_->Shared(f.Name));
  });
  iflags_from_ = parents_pflags_->Serial();
  return *iflags_;
}

bool Command::HasAvailableFlags() {
  MergePersistentFlags();
  return Flags().HasAvailableFlags();
}
bool Command::HasAvailableLocalFlags() { return LocalFlags().HasAvailableFlags(); }
bool Command::HasAvailableInheritedFlags() { return InheritedFlags().HasAvailableFlags(); }
bool Command::HasAvailablePersistentFlags() { return PersistentFlags().HasAvailableFlags(); }

// Searches without merging, from the nearest set outward, so on a shared name it finds the flag
// that a merge would keep.
cli::Flag* Command::LookupFlag(std::string_view name) {
  if (auto* f = Flags().Lookup(name)) return f;
  if (auto* f = PersistentFlags().Lookup(name)) return f;
  for (Command* p = parent_; p; p = p->parent_) {
    if (auto* f = p->PersistentFlags().Lookup(name)) return f;
  }
  return nullptr;
}

// Merging comes first, or an ancestor's persistent flags would be unknown to the parser. Notices
// are printed only when parsing succeeds.
Status Command::ParseFlags(const Arguments& args) {
  if (DisableFlagParsing) return {};
  MergePersistentFlags();
  std::ostringstream notices;
  auto s = Flags().Parse(args, notices);
  // Notices go with the errors, so that what a command prints stays its output alone.
  if (s && !notices.str().empty()) ErrOrStderr() << notices.str();
  return s;
}

Status Command::MarkFlagRequired(std::string_view name) {
  return Flags().SetAnnotation(name, std::string(kRequiredFlagAnnotation), {"true"});
}

Status Command::RegisterFlagCompletionFunc(std::string_view flag_name, CompletionFunc fn) {
  cli::Flag* f = LookupFlag(flag_name);
  if (!f) return errors::Fail(fmt::format("RegisterFlagCompletionFunc: flag '{}' does not exist", flag_name));
  if (GetFlagCompletionFunc(f))
    return errors::Fail(fmt::format("RegisterFlagCompletionFunc: flag '{}' already registered", flag_name));
  // Keyed by the flag's address and stored at the root of the moment. If this command joins a
  // larger tree later, that root is still on the way up, where GetFlagCompletionFunc looks.
  Root()->flag_completions_.emplace(f, std::move(fn));
  return {};
}

const CompletionFunc* Command::GetFlagCompletionFunc(const cli::Flag* flag) const {
  for (const Command* c = this; c; c = c->parent_) {
    if (auto it = c->flag_completions_.find(flag); it != c->flag_completions_.end()) return &it->second;
  }
  return nullptr;
}

// The nearest function set on this command or an ancestor applies; without one the error passes
// through unchanged.
std::function<Error(Command&, Error)> Command::FlagErrorFunc() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->flag_error_func_) return c->flag_error_func_;
  }
  return [](Command&, Error e) { return e; };
}

// Merges first so that a "help" flag from an ancestor is seen and not declared twice. Run calls
// this before parsing, as the parser must know the flag.
void Command::InitDefaultHelpFlag() {
  MergePersistentFlags();
  if (!Flags().Lookup("help")) {
    std::string name = Name();
    Flags().BoolP("help", "h", false, "help for " + (name.empty() ? std::string("this command") : name));
    (void)Flags().SetAnnotation("help", "cobra_annotation_flag_set_by_cobra", {"true"});
  }
}

// --- writers ---

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}
// Prefers the same writer as OutOrStdout and differs only in the fallback; ExecuteC prints the
// usage after an error through it.
std::ostream& Command::OutOrStderr() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cerr;
}
std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return std::cerr;
}
std::istream& Command::InOrStdin() const { return std::cin; }
const context::Context& Command::Context() const { return ctx_; }

// --- finding ---

Arguments Command::StripFlags(const Arguments& in) {
  Arguments commands;
  if (in.empty()) return commands;
  MergePersistentFlags();
  FlagSet& flags = Flags();
  std::size_t i = 0;
  while (i < in.size()) {
    const std::string& s = in[i++];
    std::size_t remaining = in.size() - i;
    if (s == "--") break;
    if (TakesNextWordAsValue(s, flags)) {
      // With at most one word left, that word is the flag's value and no command can follow:
      // "--name x" ends here, while "--name x run" skips x and goes on to run.
      if (remaining <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// Removes one sub-command word per level and leaves the flags for the found command to parse:
// "--env=dev db migrate" becomes "--env=dev migrate" at db and "--env=dev" at migrate. A word that
// names no child stays as an argument.
std::pair<Command*, Arguments> Command::InnerFind(const Arguments& args) {
  Arguments without = StripFlags(args);
  if (without.empty()) return {this, args};
  const std::string& next = without[0];
  Command* child = FindChild(next);
  if (!child) return {this, args};
  // The arguments less the first occurrence of the sub-command's word (skipping flag values).
  MergePersistentFlags();
  FlagSet& flags = Flags();
  Arguments rest = args;
  for (std::size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    // Must skip values just as StripFlags does: in "--name db db", where --name needs a value, the
    // first db is that value and the second is the word to erase.
    if (TakesNextWordAsValue(s, flags)) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == next) {
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(pos));
      break;
    }
  }
  return child->InnerFind(rest);
}

std::pair<Command*, Status> Command::Find(const Arguments& args, Arguments* rest_out) {
  auto [found, rest] = InnerFind(args);
  Status status;
  // A command with its own Args check is left for Run to validate. This reads rest, so it has to
  // come before the move below.
  if (!found->Args) status = LegacyArgs(*found, found->StripFlags(rest));
  if (rest_out) *rest_out = std::move(rest);
  return {found, status};
}

std::string Command::SuggestionsFor(std::string_view typed) {
  if (DisableSuggestions) return "";
  // Zero or a negative setting means 2, enough to catch one pair of swapped letters.
  int min_distance = SuggestionsMinimumDistance <= 0 ? 2 : SuggestionsMinimumDistance;
  std::vector<std::string> suggestions;
  std::string typed_lower = ascii::Lower(typed);
  for (const auto& c : Kids()) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = c->Name();
    bool by_distance = LevenshteinDistance(typed, name, true) <= min_distance;
    // Catches short beginnings that the distance misses: "st" is 4 edits from "status" but is its
    // prefix.
    bool by_prefix = ascii::Lower(name).starts_with(typed_lower);
    if (by_distance || by_prefix) suggestions.push_back(name);
    for (const auto& explicit_suggestion : c->SuggestFor) {
      if (ascii::Lower(explicit_suggestion) == typed_lower) suggestions.push_back(name);
    }
  }
  if (suggestions.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& s : suggestions) out += "\t" + s + "\n";
  return out;
}

Status Command::ValidateArgs(const Arguments& args) {
  if (!Args) return {};
  return Args(*this, args);
}

Status Command::ValidateRequiredFlags() {
  if (DisableFlagParsing) return {};
  std::vector<std::string> missing;
  Flags().VisitAll([&](cli::Flag& f) {
    const auto* req = f.Annotation(kRequiredFlagAnnotation);
    // Changed is what counts, so a default value does not satisfy a required flag.
    if (req && !req->empty() && (*req)[0] == "true" && !f.Changed) missing.push_back(f.Name);
  });
  if (missing.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // The outer quotes are added at the end, so missing flags a and b read "a", "b".
    if (i > 0) joined += "\", \"";
    joined += missing[i];
  }
  return errors::Fail("required flag(s) \"" + joined + "\" not set");
}

// --- running ---

Status Command::Run(const Arguments& a) {
  if (!Deprecated.empty())
    ErrOrStderr() << "Command " << gofmt::Quote(Name()) << " is deprecated, " << Deprecated << "\n";
  InitDefaultHelpFlag();
  if (auto s = ParseFlags(a); !s) {
    // A request for help is a signal to ExecuteC, not a mistake, so it goes past the flag error
    // function.
    if (s.error().kind() == kHelpRequested) return s;
    return std::unexpected(FlagErrorFunc()(*this, s.error()));
  }
  // The flags are made by now; a command whose flags could not all be made runs nothing.
  if (const std::optional<Error>& failed = Root()->make_failure_) return std::unexpected(*failed);
  if (auto help = Flags().GetBool("help"); help && *help)
    return std::unexpected(Error::Kind("flag: help requested", std::string(kHelpRequested)));
  Arguments args = DisableFlagParsing ? a : Flags().Args();
  // A command that runs nothing still refuses words it does not take, rather than show its help.
  if (!Runnable()) {
    if (auto s = ValidateArgs(args); !s) return s;
    return std::unexpected(Error::Kind("flag: help requested", std::string(kHelpRequested)));
  }
  if (auto s = ValidateArgs(args); !s) return s;
  // Only the nearest persistent hook runs, so a command's own replaces its ancestors'. It is given
  // the command being run, not the one that defines it.
  for (Command* p = this; p; p = p->parent_) {
    if (p->PersistentPreRunE) {
      if (auto s = p->PersistentPreRunE(*this, args); !s) return s;
      break;
    }
  }
  if (PreRunE) {
    if (auto s = PreRunE(*this, args); !s) return s;
  }
  // Comes after the pre-run hooks, so a flag that a hook has marked as changed counts as given.
  if (auto s = ValidateRequiredFlags(); !s) return s;
  // A failure here returns at once, and neither of the post-run hooks is called.
  if (auto s = RunE(*this, args); !s) return s;
  if (PostRunE) {
    if (auto s = PostRunE(*this, args); !s) return s;
  }
  for (Command* p = this; p; p = p->parent_) {
    if (p->PersistentPostRunE) {
      if (auto s = p->PersistentPostRunE(*this, args); !s) return s;
      break;
    }
  }
  return {};
}

// Called on any command, it runs the whole tree from the root with the root's args_. It returns
// the command found together with its status, and help that was asked for counts as success.
std::pair<Command*, Status> Command::ExecuteC() {
  if (parent_) return Root()->ExecuteC();
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  const Arguments& args = args_;

  // The hidden completion request command exists only while it is being called, so that it
  // never shows up in suggestions or listings.
  {
    auto cmd = std::make_unique<Command>();
    cmd->Use = std::string(kShellCompRequestCmd) + " [command-line]";
    cmd->Aliases = {std::string(kShellCompNoDescRequestCmd)};
    cmd->DisableFlagsInUseLine = true;
    cmd->Hidden = true;
    cmd->DisableFlagParsing = true;
    cmd->Args = MinimumNArgs(1);
    cmd->Short = "Request shell completion choices for the specified command-line";
    cmd->Long = fmt::format(
        "{} is a special command that is used by the shell completion logic\n"
        "to request completion choices for the specified command-line.",
        kShellCompRequestCmd);
    cmd->RunE = [](Command& c, const cli::Arguments& a) { return c.RunComplete(a); };
    Command* complete = AddCommand(std::move(cmd));
    auto [sub, err] = Find(args);
    // A call by the alias is recognised too, since Find gives the command itself and Name is its
    // main name. Otherwise the command is destroyed here, before the second Find below.
    if (!err || sub->Name() != kShellCompRequestCmd) RemoveCommand(complete);
  }

  // A part of the tree that could not be made ends the run: going on without it would run or
  // report something else than what the command line asked for.
  auto failed_to_make = [this](Command* c) -> std::pair<Command*, Status> {
    if (!c->SilenceErrors && !SilenceErrors) c->ErrOrStderr() << "Error: " << make_failure_->message() << "\n";
    return {c, std::unexpected(*make_failure_)};
  };
  Arguments rest;
  auto [cmd, found] = Find(args, &rest);
  // Tested before found, because a child that could not be made has been dropped and its name
  // would be reported as an unknown command.
  if (make_failure_) return failed_to_make(cmd ? cmd : this);
  if (!found) {
    Command* c = cmd ? cmd : this;
    if (!c->SilenceErrors && !SilenceErrors) {
      c->ErrOrStderr() << "Error: " << found.error().message() << "\n";
      c->ErrOrStderr() << "Run '" << c->CommandPath() << " --help' for usage.\n";
    }
    return {c, found};
  }
  // The root's context is handed down unless the command already has one of its own.
  if (!cmd->has_ctx_) {
    cmd->ctx_ = ctx_;
    cmd->has_ctx_ = true;
  }
  auto status = cmd->Run(rest);
  if (!status && status.error().kind() == kHelpRequested) {
    // The help function gets the full command line, sub-command words included, not the rest that
    // Run was given.
    cmd->HelpFunc()(*cmd, args);
    status = {};
  }
  // Tested again because running or printing help can make further lazy children; such a failure
  // takes the place of the status.
  if (make_failure_) return failed_to_make(cmd);
  if (!status) {
    // The message and the usage are silenced separately, each by the command or by the root.
    if (!cmd->SilenceErrors && !SilenceErrors)
      cmd->ErrOrStderr() << "Error: " << status.error().message() << "\n";
    if (!cmd->SilenceUsage && !SilenceUsage) cmd->OutOrStderr() << cmd->UsageString() << "\n";
  }
  return {cmd, status};
}

}  // namespace kivo::cli
