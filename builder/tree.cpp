/*
 * Turns operations into command line commands in two stages: a Tree first holds a node for each
 * word of an operation's name, then BuildCommands hands the root's children to the parser as
 * commands. Unless the build is eager, those are lazy children whose closures build a command, its
 * flags and its own children on first need. Nodes come from an operation iterator or from a
 * prebuilt index; added operations join beside the index when their first words are new to it,
 * else a full tree is placed. Nodes are numbered before any command is made, so that the log can
 * restore full build order. Closures hold raw pointers into the Tree and its nodes, so the Tree
 * must outlive the commands.
 */
#include "builder/tree.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "builder/custom.h"
#include "builder/external_cache.h"
#include "builder/external_ops.h"
#include "builder/tree_index.h"
#include "descriptions/descriptions.h"
#include "generated/iterator.h"
#include "internal/cmdutil/cmdutil.h"
#include "internal/envutil/envutil.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "internal/log/message.h"
#include "internal/services/services.h"
#include "platform/console/console.h"
#include "platform/console/output.h"
#include "platform/fs/file.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/encode.h"

namespace kivo::builder {

// Commands are made in the order a run first needs them, yet the operation listing keeps the
// order of a full build (children in byte order, each command before the ones below it): rows
// are handed on only once every row before them is there.
// Only the rows waiting for an earlier one are held: a run that makes a few commands holds a few.
class OrderedLog {
 public:
  // A null logger is allowed: Log then returns at once and nothing is held.
  explicit OrderedLog(CommandLogger* logger) : logger_(logger) {}
  // Sets the bound that every row number must stay below; until it is called the bound is 0 and
  // every row is dropped.
  void Resize(std::size_t n) { size_ = n; }
  // Holds a row until all lower numbers have come. If 2 comes first it waits; 0 is then handed on
  // at once, leaving next_ at 1; when 1 comes, both 1 and 2 go out and next_ becomes 3.
  void Log(std::size_t seq, const cmd::Operation& op, cli::Command* c) {
    // The insertion is tested last, so a rejected number is never stored. A number below next_ was
    // already handed on, and one still waiting keeps its first row, so a command made twice is
    // listed once.
    if (!logger_ || seq >= size_ || seq < next_ || !waiting_.try_emplace(seq, Row{&op, c}).second) return;
    // The map is sorted, so its first key is the only one that can equal next_. Erasing and
    // counting up happen together, and the loop stops at the first gap.
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_; it = waiting_.erase(it), ++next_) {
      const Row& r = it->second;
      if (!r.op->ExternalFilePath.empty()) {
        logger_->LogExternal(r.op->Method, r.op->PathTemplate, r.op->ExternalFilePath, r.cmd);
      } else {
        logger_->Log(r.op->Method, r.op->PathTemplate, r.cmd);
      }
    }
  }

 private:
  // Both pointers are borrowed: the operation and the command must stay alive while the row waits
  // for an earlier one.
  struct Row {
    const cmd::Operation* op = nullptr;
    cli::Command* cmd = nullptr;
  };
  CommandLogger* logger_;
  std::map<std::size_t, Row> waiting_;
  std::size_t size_ = 0;
  // The lowest number not yet handed on; every row below it has gone to the logger.
  std::size_t next_ = 0;
};

namespace {

// True only when input is a pipe or a regular file, so a command started at a terminal does not
// wait for typed input.
bool IsInputReadable(const cli::Command& cmd) {
  return console::IsPipeOrRegularFile(cmd.InOrStdin());
}

bool followsRedirect(std::string_view name) { return name == "app export"; }

// Names the flag that takes the id of content uploaded ahead of the call. An empty result means
// the operation has no such step; the same test decides whether its command gets the resumable
// option.
std::string_view temporaryContentFlag(std::string_view name) {
  if (name == "app import") return "fileId";
  if (name == "data-file create" || name == "data-file update") return "tempContentFileId";
  return {};
}

// Uploads the given file or input first and puts the resulting id into the flag, so run() must
// call it before it collects the path, query and body from the options.
Status uploadTemporaryContent(const context::Context& ctx, std::string_view flag_name,
                              CommandOptions& options, Uploader& uploader, cli::Command& cmd,
                              std::istream* input) {
  cli::Flag* flag = getFlag(cmd, flag_name);
  // An id given by the user wins: nothing is uploaded and the source is left unconsumed.
  if (!flag || flag->Changed) return {};
  auto source = options.ConsumeFileOrStdin(input);
  if (!source) return std::unexpected(source.error());
  // No file and no input is not an error; the call goes on without an uploaded id.
  if (!source->reader) return {};
  auto body = RequestBody(source->reader);
  if (!body) return std::unexpected(body.error());
  net::CallOptions call;
  call.Body = std::move(*body);
  auto id = uploader.UploadTemporaryContent(ctx, call, source->resumable);
  if (!id) return std::unexpected(id.error());
  if (auto s = flag->Value->Set(*id); !s) return s;
  // The value was set on the flag itself, not through the flag set, so the flag is marked as given
  // by hand.
  flag->Changed = true;
  return {};
}

// The default action of an operation command: opens a session, gathers the call from arguments,
// options and input, and invokes it. Operations with a custom run function do not come here from
// RunE.
Status run(cli::Command& cmd, const cli::Arguments& typed, const cmd::Operation& op,
           CommandOptions& options) {
  const context::Context& ctx = cmd.Context();
  const NewSessionFunc& factory = services::Of(cmd).new_session;
  if (!factory) return errors::Fail("no connection settings: this build cannot call the platform");
  auto session = factory(cmd);
  if (!session) return std::unexpected(session.error());
  Session& s = **session;
  // Checked before the invoker is made and before input is read, so an unsupported operation fails
  // without consuming anything.
  if (auto st = s.IsServerTypeSupported(op.Name); !st) return st;
  auto invoker = s.NewInvoker({.resource_ids = op.Name.starts_with("app")});
  if (!invoker) return std::unexpected(invoker.error());
  // The lambda turns its many early returns into one result, so EndSession gets the outcome
  // whichever step failed.
  auto result = [&]() -> Status {
    std::istream* input = IsInputReadable(cmd) ? &cmd.InOrStdin() : nullptr;
    std::string_view tcs = temporaryContentFlag(op.Name);
    if (!tcs.empty() && s.CanUploadToTCS()) {
      if (auto st = uploadTemporaryContent(ctx, tcs, options, **invoker, cmd, input); !st) return st;
      // The upload has had its chance at the input. Clearing the pointer keeps AppendInputArgs and
      // Body from reading the same stream a second time.
      input = nullptr;
    }
    cli::Arguments args = typed;
    // Only an operation without a body takes further arguments from input. With a body, the stream
    // is left for options.Body below, as it can be read by one of them only.
    if (!op.Options.HasBody()) {
      auto more = cmdutil::AppendInputArgs(input, args);
      if (!more) return std::unexpected(more.error());
      args = std::move(*more);
    }
    // The path is filled in after the input arguments were appended, since any of them may supply
    // a path value.
    auto path = options.Path(args);
    if (!path) return std::unexpected(path.error());
    net::CallOptions call;
    call.Method = std::string(op.Method);
    call.Path = s.RewritePathForServerType(std::move(*path));
    call.Query = options.Query();
    auto body = options.Body(input);
    if (!body) return std::unexpected(body.error());
    // An operation can end up with no body; call.Body then keeps its default.
    if (body->body) {
      auto request_body = RequestBody(body->body);
      if (!request_body) return std::unexpected(request_body.error());
      call.Body = std::move(*request_body);
    }
    call.ContentType = body->contentType;
    for (const auto& [name, value] : options.Header()) call.Header.Add(name, value);
    call.HasListResponse = op.IsListOperation;
    call.Raw = s.Raw();
    call.Retries = s.Retries();
    call.RetryIntervalSeconds = s.RetryIntervalSeconds();
    if (op.Deprecated) {
      call.Deprecation =
          net::DeprecationInfo{std::string(op.DeprecatedVersion), std::string(op.DeprecatedSunset),
                               std::string(op.DeprecatedDescription)};
    }
    // Set for one operation name alone; other calls leave the callback at its default.
    if (followsRedirect(op.Name)) call.LocationCallback = &net::Invoker::FollowSpecialRedirect;
    return (*invoker)->Invoke(ctx, call);
  }();
  return EndSession(s, result);
}

// The operation command without its flags; they are added by `flags` (at once or on first need).
std::unique_ptr<cli::Command> createOperationCommand(std::string_view name, const cmd::Operation& op,
                                                     const buildOptions& opts) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::string(name) + ArgumentSuffix(op);
  c->Short = std::string(op.ShortDescription);
  c->Long = std::string(op.LongDescription);
  // Path template and method joined by a dot: "/things/{id}" with "GET" gives "/things/{id}.GET".
  c->Annotations["operation"] = std::string(op.PathTemplate) + "." + std::string(op.Method);
  c->Annotations["module"] = std::string(op.ModuleName);
  if (!op.Namespace.empty()) c->Annotations["namespace"] = namespaceAnnotationValue(op.Namespace);
  // The command options are made with the flags; the run only happens after parsing made them.
  auto options = std::make_shared<std::unique_ptr<CommandOptions>>();
  Completer* completer = opts.completer;
  // The closures share one slot for the options, empty until this runs. They hold op by reference,
  // so the operation record must live as long as the command.
  auto flags = [&op, completer, options](cli::Command& self) {
    *options = BuildCommandOptions(op, completer, false);
    (*options)->ConfigureOptions(self);
    if (!temporaryContentFlag(op.Name).empty()) AddResumableOption(self, **options);
  };
  // An eager build fills the options slot before returning; otherwise the parser fills it through
  // FlagInit when the flags are first asked for.
  if (opts.eager) {
    flags(*c);
  } else {
    c->FlagInit = flags;
  }
  // Set only on lazily built commands whose operation has path options, as only those have an
  // argument whose values could be completed.
  if (!op.Options.Path.empty() && !opts.eager) {
    // Argument completion needs the options, which exist once the flags do.
    c->ValidArgsFunction = [options](cli::Command& self, const cli::Arguments& args, std::string_view typed) {
      // Asking for the flags runs FlagInit if it has not run yet, which fills the options slot
      // read on the next line.
      self.Flags();
      if (*options && (*options)->path->argument) {
        auto it = (*options)->path->meta.find((*options)->path->argument->name);
        if (it != (*options)->path->meta.end() && it->second.completion)
          return it->second.completion(self, args, typed);
      }
      // With no options, no argument or no completion for it, the shell's own default completion
      // applies.
      return cli::CompletionResult{{}, cli::ShellCompDirectiveDefault};
    };
  }
  // A query option can be required only within a given object, so the pre-run step is needed even
  // for an operation without a body.
  const bool query_required_within = std::any_of(op.Options.Query.begin(), op.Options.Query.end(),
                                                 [](const cmd::Option& o) { return o.RequiredWithin > 0; });
  if (op.Options.HasBody() || query_required_within) {
    // Runs after the flags are parsed and before the parser demands the required ones.
    c->PreRunE = [options](cli::Command& self, const cli::Arguments&) -> Status {
      // The slot is still empty if nothing has made the flags, and then there is no required
      // option to adjust.
      if (!*options) return {};
      (*options)->DemandRequiredWithinGivenObjects(self);
      (*options)->ExcuseRequiredBodyOptions(self, IsInputReadable(self));
      return {};
    };
  }
  // Looked up once, while the command is made. An empty function means the operation uses run().
  RunFunc custom = runFunctionBuilders(op.Name);
  c->RunE = [&op, options, custom](cli::Command& self, const cli::Arguments& args) -> Status {
    // Makes the flags, and with them the options, if parsing has not; both calls below dereference
    // the slot.
    self.Flags();
    // An operation whose body flags were left out runs once its body is given whole.
    const bool body_whole = op.Options.HasBody() && op.Options.Body.empty() && *options &&
                            ((*options)->BodyFileGiven() || IsInputReadable(self));
    // The error is raised only when the command runs, so a command with unusable options can still
    // be listed and described.
    if (!op.OptionsError.empty() && !body_whole) return errors::Fail(std::string(op.OptionsError));
    return custom ? custom(self, args, op, **options) : run(self, args, op, **options);
  };
  return c;
}

}  // namespace

// Writes the words as a JSON array without spaces: the words a and b give ["a","b"], and an empty
// list gives []. Callers test for an empty namespace first, so commands without one carry no
// annotation.
std::string namespaceAnnotationValue(cmd::Strings ns) {
  std::string out = "[";
  for (std::size_t i = 0; i < ns.size(); ++i) {
    if (i) out += ",";
    out += json::QuoteString(ns[i]);
  }
  return out + "]";
}

// The log pointer is null for commands that have no place in this run's numbering, such as those
// made through BuildListed.
void logCmd(const buildOptions& opts, std::size_t seq, const cmd::Operation& op, cli::Command* c) {
  if (opts.clogger) opts.clogger->Log(seq, op, c);
}

// Gives the words in the sorted order of the children. They are views, so the text behind them
// must outlive the result.
std::vector<std::string_view> commandNode::ChildNames() const {
  std::vector<std::string_view> out;
  out.reserve(children.size());
  for (const auto& [w, n] : children) out.push_back(w);
  return out;
}

// The binary search depends on the children being sorted by word, which SetChild keeps; an unknown
// word gives null.
Node* commandNode::GetChild(std::string_view word) const {
  auto it = std::lower_bound(children.begin(), children.end(), word,
                             [](const auto& c, std::string_view w) { return c.first < w; });
  return it != children.end() && it->first == word ? it->second : nullptr;
}

// Inserts at the sorted place or replaces the node under the same word. A replaced node is only
// unlinked, as the Tree owns it.
void commandNode::SetChild(std::string_view word, Node* node) {
  auto it = std::lower_bound(children.begin(), children.end(), word,
                             [](const auto& c, std::string_view w) { return c.first < w; });
  if (it != children.end() && it->first == word) {
    it->second = node;
  } else {
    children.insert(it, {word, node});
  }
}

namespace {

// Calls `f` on every node below `from` that runs an operation, in the order a full build
// makes their commands (children in byte order, each node before the ones below it).
template <typename F>
void forEachOperationNode(Node& from, F&& f) {
  // An explicit stack takes the place of recursion. Children are pushed in reverse so the first is
  // popped next: with children a and c, and b below a, the visits run a, b, c.
  std::vector<Node*> pending;
  auto push_children = [&pending](Node& n) {
    // A commandNode's children are read directly, which spares making a name list and searching
    // for each name.
    if (auto* c = n.AsCommandNode()) {
      for (auto it = c->children.rbegin(); it != c->children.rend(); ++it) pending.push_back(it->second);
      return;
    }
    auto words = n.ChildNames();
    for (auto it = words.rbegin(); it != words.rend(); ++it) pending.push_back(n.GetChild(*it));
  };
  push_children(from);
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    // `from` itself is never visited, so callers that need it counted or numbered handle it on
    // their own.
    if (n->Operation()) f(*n);
    push_children(*n);
  }
}

// What a listing of the root reads of its group child `node`, from the group's command built
// for the purpose and dropped: building a group touches nothing but its command, so it is made
// again, the same, when a run needs it. A namespace's own children are read the same way when
// they are groups too; else none is given, and the listing makes the namespace for good.
std::shared_ptr<const cli::Command::Listing> listGroup(Node& node, std::string_view word, const buildOptions& opts) {
  auto built = node.Build(word, opts);
  if (!built) return nullptr;
  cli::Command& c = **built;
  auto listing = std::make_shared<cli::Command::Listing>();
  listing->available = c.IsAvailableCommand();
  listing->help_topic = c.IsAdditionalHelpTopicCommand();
  // The built command is dropped when this returns, so its text can be moved out.
  listing->short_text = std::move(c.Short);
  // A namespace is listed together with the groups below it.
  if (!node.Namespace().empty()) {
    for (std::string_view w : node.ChildNames()) {
      Node* sub = node.GetChild(w);
      // One child that is not a group gives up the whole listing. Building an operation here would
      // log a pointer to a command that is dropped right after, and would use up its row.
      if (!sub || !sub->IsGroup()) return nullptr;
      auto sub_built = sub->Build(w, opts);
      if (!sub_built) return nullptr;
      listing->subs.push_back({std::string(w), std::move((*sub_built)->Short), (*sub_built)->IsAvailableCommand()});
    }
  }
  return listing;
}

// Adds the command of `child` under `parent`: made now when building whole, else a lazy child
// that only a walk reaching it makes.
Status addChild(cli::Command& parent, Node& child, std::string_view word, const buildOptions& opts) {
  // In an eager build a failure below comes back at once; for a lazy child it appears only when
  // the child is made.
  if (opts.eager) {
    auto built = child.Build(word, opts);
    if (!built) return std::unexpected(built.error());
    parent.AddCommand(std::move(*built));
    return {};
  }
  cli::Command::LazyChild lazy;
  lazy.name = std::string(word);
  // Copied onto the lazy child so the namespace can be read without making its command.
  if (cmd::Strings ns = child.Namespace(); !ns.empty()) lazy.annotations["namespace"] = namespaceAnnotationValue(ns);
  // Comes before the fallback below, which applies only if the node's own index record gave no way
  // to list it.
  child.ListFromIndex(lazy);
  // Only the root's listing reads a child without making it.
  if (!lazy.list && !parent.HasParent() && child.IsGroup())
    lazy.list = [&child, word, opts] { return listGroup(child, word, opts); };
  // Runs after this function has returned, so it holds the child by reference and the options by
  // copy; the node and the log behind the options must still be alive then.
  lazy.make = [&child, word, opts] { return child.Build(word, opts); };
  parent.AddLazyCommand(std::move(lazy));
  return {};
}

// Adds the children in sorted order and stops at the first failure, leaving those already added in
// place.
Status buildChildren(cli::Command& parent, Node& node, const buildOptions& opts) {
  if (auto* c = node.AsCommandNode()) {
    for (const auto& [word, child] : c->children) {
      if (auto s = addChild(parent, *child, word, opts); !s) return s;
    }
    return {};
  }
  for (std::string_view word : node.ChildNames()) {
    // The words come from the same node's ChildNames, so GetChild is expected to find each one and
    // its result is used unchecked.
    if (auto s = addChild(parent, *node.GetChild(word), word, opts); !s) return s;
  }
  return {};
}

// The command of an operation or group node, whatever kind of node holds it; the children are
// made from `self` when they are first needed.
Expected<std::unique_ptr<cli::Command>> buildNodeCommand(Node& self, std::string_view name,
                                                         const buildOptions& opts, std::string_view useInstead,
                                                         cmd::Strings ns, bool has_children) {
  std::unique_ptr<cli::Command> c;
  std::string_view commandPath = self.Path();
  // A node with an operation becomes a runnable command; one without becomes a group.
  if (const cmd::Operation* operation = self.Operation()) {
    // An added operation read from its cache gets the rest of its record here.
    const cmd::Operation& op = self.Resolved(*operation);
    // The command's closures keep a reference to op, so it must be the record held for the tree's
    // lifetime and not a local copy.
    c = createOperationCommand(name, op, opts);
    // Set for a node placed under a deprecated name: the command still runs but is hidden, and its
    // notice reads, for example, Use "app import" instead.
    if (!useInstead.empty()) {
      c->Deprecated = gofmt::Sprintf("Use %q instead.", useInstead);
      c->Hidden = true;
    }
    // Each further name closes the quote and opens the next, so replacements "a" and "b" read
    // 'kivo a' or 'kivo b'.
    if (!op.Replacements.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < op.Replacements.size(); ++i) {
        {
          if (i) joined += "' or '";
          joined += ("kivo " + std::string(op.Replacements[i].ReplacedBy));
        }
      }
      c->Long += "\n\nWarning: This command is being replaced by '" + joined + "'. ";
    }
    // The describer comes before the formatting step, which works on the texts as the describer
    // leaves them.
    if (opts.describer) opts.describer->Describe(commandPath, *c);
    // The logged pointer stays good when the command is returned, since moving a unique_ptr does
    // not move the object it owns.
    logCmd(opts, self.seq, op, c.get());
    descriptions::FormatCommandDescriptions(*c, op.Deprecated || !useInstead.empty(), op.Experimental);
  } else {
    c = std::make_unique<cli::Command>();
    c->Use = std::string(name);
    if (!ns.empty()) c->Annotations["namespace"] = namespaceAnnotationValue(ns);
    if (opts.describer) opts.describer->Describe(commandPath, *c);
    descriptions::FormatCommandDescriptions(*c, false, false);
    // A group has nothing of its own to call, so running it shows its help.
    c->RunE = &cli::RunHelp;
  }
  if (has_children) {
    // Children are built after their parent was logged, so an eager build makes commands in the
    // order of their numbers.
    if (opts.eager) {
      if (auto s = buildChildren(*c, self, opts); !s) return std::unexpected(s.error());
    } else {
      c->ChildrenInit = [node = &self, opts](cli::Command& cmd) {
        // This callback has no status to return, so a failure is recorded on the command instead.
        if (auto s = buildChildren(cmd, *node, opts); !s) cmd.FailedToMake(s.error());
      };
    }
  }
  return c;
}

}  // namespace

// useInstead is set only on nodes placed under a deprecated name; for other nodes it leaves the
// command visible.
Expected<std::unique_ptr<cli::Command>> commandNode::Build(std::string_view name, const buildOptions& opts) {
  return buildNodeCommand(*this, name, opts, useInstead, ns, !children.empty());
}

// A node of the built-in index. Its children, operation and command come from the index entry;
// the custom kinds hand over to the node they stand for, made when first needed.
class indexNode final : public Node {
 public:
  // The node keeps references into the index, which must outlive it. The id is used unchecked
  // here; IndexedNode tests the range before making a node.
  indexNode(Tree& tree, const index::TreeIndex& idx, std::uint32_t id)
      : tree_(tree), idx_(idx), entry_(idx.nodes[id]) {
    // Starts as the index's own number; the tree shifts it when joined commands sort before it.
    seq = entry_.seq;
  }

  Expected<std::unique_ptr<cli::Command>> Build(std::string_view name, const buildOptions& opts) override {
    // A custom node takes over the whole build, including the logging under its own seq.
    if (Node* r = real()) return r->Build(name, opts);
    // An entry under a deprecated name points users to the current name, which is the name its
    // operation carries.
    std::string_view useInstead = entry_.deprecated_name && Operation() ? Operation()->Name : std::string_view{};
    return buildNodeCommand(*this, name, opts, useInstead, entry_.ns, entry_.child_count > 0 || !extra_.empty());
  }

  // Merges the index children with those set later. The index words are already sorted, so each
  // extra word is inserted in its place, and a word found in both appears once.
  std::vector<std::string_view> ChildNames() const override {
    std::vector<std::string_view> out;
    out.reserve(entry_.child_count + extra_.size());
    for (std::uint32_t i = 0; i < entry_.child_count; ++i) out.push_back(idx_.nodes[entry_.first_child + i].word);
    for (const auto& [w, n] : extra_) {
      auto it = std::lower_bound(out.begin(), out.end(), w);
      if (it == out.end() || *it != w) out.insert(it, w);
    }
    return out;
  }

  Node* GetChild(std::string_view word) const override {
    // Children set later are tried first, so they hide an index child of the same word.
    for (const auto& [w, n] : extra_) {
      if (w == word) return n;
    }
    // The children of an entry are one unbroken, sorted run in the node table. That allows the
    // binary search, and the position found is also the child's id.
    auto first = idx_.nodes.begin() + entry_.first_child;
    auto last = first + entry_.child_count;
    auto it = std::lower_bound(first, last, word, [](const index::Node& n, std::string_view w) { return n.word < w; });
    if (it == last || it->word != word) return nullptr;
    return tree_.IndexedNode(static_cast<std::uint32_t>(it - idx_.nodes.begin()));
  }

  // For the two kinds tested here the custom node knows the operation, so asking may make that
  // node. Other kinds, kEdit among them, are answered from the index row without making anything.
  const cmd::Operation* Operation() const override {
    if (entry_.kind == index::Kind::kAppLs || entry_.kind == index::Kind::kRemoved) {
      Node* r = real();
      return r ? r->Operation() : nullptr;
    }
    return row(entry_.op);
  }
  std::string_view Path() const override { return entry_.path; }
  cmd::Strings Namespace() const override { return entry_.ns; }
  // A group has neither an operation of its own nor a custom node, so building it for a listing
  // logs nothing.
  bool IsGroup() const override { return entry_.kind == index::Kind::kGroup && !entry_.op.Present() && !real_; }
  void ListFromIndex(cli::Command::LazyChild& lazy) const override {
    // The position is stored plus one, with 0 for an entry without a listing: a value of 3 reads
    // root_listing[2].
    if (entry_.listed) index::ListFromIndex(idx_, idx_.root_listing[entry_.listed - 1], lazy);
  }
  // The index is constant, so added children are kept beside it; setting a word again replaces the
  // earlier node.
  void SetChild(std::string_view word, Node* node) override {
    for (auto& [w, n] : extra_) {
      if (w == word) {
        n = node;
        return;
      }
    }
    extra_.emplace_back(word, node);
  }

 private:
  static const cmd::Operation* row(index::OpRef ref) {
    return ref.Present() ? generated::TableRow(static_cast<std::size_t>(ref.table), static_cast<std::size_t>(ref.row))
                         : nullptr;
  }

  // Makes the custom node on first call and returns the same one afterwards. Plain groups and
  // operations have none, and null tells the callers to use the index entry.
  Node* real() const {
    if (real_ || entry_.kind == index::Kind::kGroup || entry_.kind == index::Kind::kOperation) return real_;
    std::unique_ptr<Node> made;
    switch (entry_.kind) {
      case index::Kind::kEdit: {
        std::string_view path = entry_.path;
        // Cuts the five characters of " edit" from the path: "app edit" has eight, which leaves
        // "app". The bare path "edit" belongs to the root, whose path is empty.
        std::string_view parent = path == "edit" ? std::string_view{} : path.substr(0, path.size() - 5);
        // Both rows are dereferenced, so an edit entry in the index must name both operations.
        made = std::make_unique<editNode>(std::string(parent), *row(entry_.op), *row(entry_.modify));
        break;
      }
      case index::Kind::kAppLs: {
        const cmd::Operation* items = row(entry_.op);
        if (items) made = newAppLsNode(*items);
        break;
      }
      default:
        made = newRemovedMediaFileEditNode();
        break;
    }
    if (!made) return nullptr;
    // Build hands over entirely, so the number that reaches the log is the custom node's and must
    // match this one.
    made->seq = seq;
    // The tree owns the node and real_ only points to it.
    real_ = tree_.Adopt(std::move(made));
    return real_;
  }

  Tree& tree_;
  const index::TreeIndex& idx_;
  const index::Node& entry_;
  std::vector<std::pair<std::string_view, Node*>> extra_;
  // Mutable because const questions such as Operation() may be the first to need the custom node.
  mutable Node* real_ = nullptr;
};

// A child of the root that the listing index lists in place of the built-in one of its word:
// listed from the index's record, made from a tree that holds every added operation.
class listedNode final : public Node {
 public:
  // Keeps a reference to the index record, which must stay in place, and shares one copy of the
  // listing among all who ask for it.
  listedNode(Tree& tree, const IndexedCommand& listed)
      : tree_(tree),
        listed_(listed),
        listing_(std::make_shared<const cli::Command::Listing>(listed.command.listing)) {}

  Expected<std::unique_ptr<cli::Command>> Build(std::string_view name, const buildOptions& opts) override {
    return tree_.BuildListed(name, opts);
  }
  // With no children and no operation, this node takes no number and adds no rows to the operation
  // listing.
  std::vector<std::string_view> ChildNames() const override { return {}; }
  Node* GetChild(std::string_view) const override { return nullptr; }
  const cmd::Operation* Operation() const override { return nullptr; }
  std::string_view Path() const override { return listed_.command.name; }
  void SetChild(std::string_view, Node*) override {}
  void ListFromIndex(cli::Command::LazyChild& lazy) const override {
    if (!listed_.command.namespace_annotation.empty())
      lazy.annotations["namespace"] = listed_.command.namespace_annotation;
    // Given as the group the root's listing found, which the root keeps for a child it lists.
    lazy.group = listed_.group;
    lazy.list = [listing = listing_] { return listing; };
  }

 private:
  Tree& tree_;
  const IndexedCommand& listed_;
  std::shared_ptr<const cli::Command::Listing> listing_;
};

// The pointers are taken after the records were moved into their lasting place. They stay good
// only while that inner vector is not resized.
std::vector<const cmd::Operation*> AddedOperations::Keep(std::vector<cmd::Operation> records) {
  const std::vector<cmd::Operation>& held = records_.emplace_back(std::move(records));
  std::vector<const cmd::Operation*> out;
  out.reserve(held.size());
  for (const cmd::Operation& op : held) out.push_back(&op);
  return out;
}

// A node without a keeper uses the operation as it is.
const cmd::Operation& Node::Resolved(const cmd::Operation& op) const { return keeper_ ? keeper_->Resolved(op) : op; }

// The root is a member and does not pass through NewNode, so its keeper is set here.
Tree::Tree() { root_.keeper_ = this; }
// Defined where OrderedLog and indexNode are complete types, which destroying the tree's
// unique_ptr members requires.
Tree::~Tree() = default;

const cmd::Operation& Tree::Resolved(const cmd::Operation& op) {
  // An arena that answers with the very same object has nothing to add, so the addresses are
  // compared and the next arena is asked. If none adds anything, the operation itself is returned.
  for (const std::unique_ptr<AddedOperations>& added : added_) {
    const cmd::Operation& whole = added->arena().Resolved(op);
    if (&whole != &op) return whole;
  }
  return op;
}

// Parents and walked_ keep the returned pointer, so nodes_ must not move its elements as it grows.
commandNode* Tree::NewNode() {
  commandNode* node = &nodes_.emplace_back();
  node->keeper_ = this;
  return node;
}

// Follows the words of the name from the root, making a group for each unknown one, and puts the
// operation at the last. "app import" gives a group with path "app" and below it a leaf with path
// "app import".
void Tree::addOperationNodeByName(const cmd::Operation& op, std::string_view name) {
  commandNode* node = &root_;
  std::size_t start = 0;
  std::size_t depth = 0;
  while (true) {
    auto sp = name.find(' ', start);
    if (sp == std::string_view::npos) break;
    std::string_view word = name.substr(start, sp - start);
    commandNode* child;
    // walked_ remembers the groups of the last name placed, so names that share leading words skip
    // the search. After "a b c" it holds a and b; for "a d e" the first matches, b is cut off and
    // d takes its place.
    if (depth < walked_.size() && walked_[depth].first == word) {
      child = walked_[depth].second;
    } else {
      walked_.resize(depth);
      // The cast holds only while all nodes below root_ are commandNodes, so operations must be
      // added before custom nodes.
      child = static_cast<commandNode*>(node->GetChild(word));
      if (!child) {
        child = NewNode();
        child->commandPath = name.substr(0, sp);
        child->ns = op.Namespace;
        node->SetChild(word, child);
      }
      walked_.emplace_back(word, child);
    }
    // For a first word the latest operation with a namespace decides; deeper groups keep the one
    // they were made with.
    if (depth == 0 && !op.Namespace.empty()) child->ns = op.Namespace;
    ++depth;
    node = child;
    start = sp + 1;
  }
  // The last word's node may be replaced below, so it is never kept as walked.
  walked_.resize(depth);
  std::string_view word = name.substr(start);
  commandNode* leaf = NewNode();
  leaf->operation = &op;
  leaf->commandPath = name;
  // The names differ only when the operation is being placed under one of its deprecated names.
  if (name != op.Name) leaf->useInstead = op.Name;
  // A group or operation may already stand here, as when "app import" is placed before "app". The
  // new leaf takes over its children, which would otherwise drop out of the tree.
  if (auto* old = static_cast<commandNode*>(node->GetChild(word))) leaf->children = std::move(old->children);
  node->SetChild(word, leaf);
}

// Nodes keep the operation's address, so it must outlive the tree. Each deprecated name gets its
// own leaf pointing to the same operation.
void Tree::AddOperation(const cmd::Operation& op) {
  addOperationNodeByName(op, op.Name);
  for (std::string_view name : op.DeprecatedNames) addOperationNodeByName(op, name);
}

// Moving the unique_ptr afterwards leaves the operation's address unchanged, so the nodes made
// first stay valid.
void Tree::AddOperation(std::unique_ptr<cmd::Operation> op) {
  AddOperation(*op);
  operations_.push_back(std::move(op));
}

// Takes ownership and sets the keeper, without which the node could not resolve operations through
// this tree.
Node* Tree::Adopt(std::unique_ptr<Node> node) {
  node->keeper_ = this;
  return adopted_.emplace_back(std::move(node)).get();
}

void Tree::KeepAdded(std::unique_ptr<AddedOperations> added) { added_.push_back(std::move(added)); }

// Moves the records' owners and not the records, so pointers to the operations stay good after the
// other tree is gone.
void Tree::TakeAdded(Tree& from) {
  for (std::unique_ptr<AddedOperations>& added : from.added_) added_.push_back(std::move(added));
  // The moved-from entries are null, and Resolved would dereference them.
  from.added_.clear();
}

void Tree::AddOperationNodes(const std::vector<const cmd::Operation*>& ops) {
  for (const cmd::Operation* op : ops) AddOperation(*op);
}

std::unique_ptr<Tree> Tree::FromIndex(const index::TreeIndex& idx) {
  auto tree = std::make_unique<Tree>();
  // Must be set first, since IndexedNode returns null without an index. Entry 0 is the root.
  tree->index_ = &idx;
  tree->rootNode_ = tree->IndexedNode(0);
  return tree;
}

// Without a space, find returns npos and the whole name is kept: "app import" gives "app" and "ls"
// gives "ls".
static std::string_view firstWord(std::string_view name) { return name.substr(0, name.find(' ')); }

// The number of places by which joined commands push back those of `word`. With 2 commands joined
// under b and 1 under d, it is 2 for c and 3 for e; the word's own commands do not count.
std::size_t Tree::joinedBefore(std::string_view word) const {
  std::size_t n = 0;
  for (const auto& [w, count] : joined_) {
    if (w < word) n += count;
  }
  return n;
}

std::size_t Tree::builtInBefore(std::string_view word) const {
  // The index numbers the commands of each first word in one run, so those before `word` end
  // where the first later word's commands begin.
  const index::Node& root = index_->nodes[0];
  for (std::uint32_t i = root.first_child; i < root.first_child + root.child_count; ++i) {
    // The root's children are sorted, so the first word past this one starts the run that is
    // sought.
    if (index_->nodes[i].word <= word) continue;
    std::size_t first = index_->commands;
    std::vector<std::uint32_t> pending{i};
    while (!pending.empty()) {
      const index::Node& n = index_->nodes[pending.back()];
      pending.pop_back();
      // Groups and removed entries are passed over for the number, but their children are still
      // searched.
      if (n.kind != index::Kind::kGroup && n.kind != index::Kind::kRemoved)
        first = std::min<std::size_t>(first, n.seq);
      for (std::uint32_t c = 0; c < n.child_count; ++c) pending.push_back(n.first_child + c);
    }
    return first;
  }
  // No built-in word sorts after this one, so all built-in commands come before it.
  return index_->commands;
}

// First words the root's edit pairing reads: an operation under one makes the root itself gain an edit.
static constexpr std::string_view kPairing[] = {"ls", "get", "patch", "update", "edit"};

std::vector<std::string> TouchedWords(const std::vector<const cmd::Operation*>& ops) {
  std::vector<std::string> words;
  auto add = [&words](std::string_view name) {
    std::string_view word = firstWord(name);
    // Skips only a repeat of the word just added, which keeps the list short for grouped input;
    // the sort and unique below remove the rest.
    if (words.empty() || words.back() != word) words.emplace_back(word);
  };
  for (const cmd::Operation* op : ops) {
    add(op->Name);
    for (std::string_view name : op->DeprecatedNames) add(name);
  }
  if (std::ranges::any_of(
          words, [](std::string_view w) { return std::ranges::find(kPairing, w) != std::end(kPairing); }))
    words.emplace_back("edit");
  std::ranges::sort(words);
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

void Tree::ListFromListingIndex(ListingIndex listing) {
  // Stored before the loop, because each listedNode keeps a reference to its record in this
  // member.
  listed_index_ = std::move(listing);
  for (const IndexedCommand& c : listed_index_->commands)
    rootNode_->SetChild(c.command.name, Adopt(std::make_unique<listedNode>(*this, c)));
}

// Notes the first words that added operations change, so that BuildCommands gives index listings
// only to the others. The words are views into the operations' names.
void Tree::ListUntouchedFromIndex(const index::TreeIndex& idx, const std::vector<const cmd::Operation*>& ops) {
  listing_index_ = &idx;
  touched_.clear();
  for (const cmd::Operation* op : ops) {
    touched_.push_back(firstWord(op->Name));
    for (std::string_view name : op->DeprecatedNames) touched_.push_back(firstWord(name));
  }
  if (std::ranges::any_of(touched_, [](std::string_view w) { return std::ranges::find(kPairing, w) != std::end(kPairing); }))
    touched_.push_back("edit");
  // Sorted for the binary search in BuildCommands; duplicates do not disturb it.
  std::ranges::sort(touched_);
}

// Joins all the operations or none: every name is tested before one is added. On false the caller
// still has its operations and places a full tree; on true the list has been emptied.
bool Tree::JoinBesideIndex(std::vector<const cmd::Operation*>& ops) {
  if (!index_) return false;
  // Operations come grouped by their first word, so each word is looked up once.
  std::string_view joining;
  auto joins = [this, &joining](std::string_view name) {
    std::string_view word = firstWord(name);
    if (!joining.empty() && word == joining) return true;
    // A word already in the index would need merging into its nodes, and a pairing word could give
    // the root an edit command; either one rules out joining.
    if (rootNode_->GetChild(word) || std::ranges::find(kPairing, word) != std::end(kPairing)) return false;
    joining = word;
    return true;
  };
  for (const auto& op : ops) {
    if (!joins(op->Name)) return false;
    for (std::string_view name : op->DeprecatedNames) {
      if (!joins(name)) return false;
    }
  }
  // These go below root_, apart from the index nodes, and are linked to the index's root further
  // down.
  AddOperationNodes(ops);
  ops.clear();
  // Must come before the counting, so that paired edit commands get numbers too.
  addEditNodes(*this, root_);
  for (const auto& [word, node] : root_.children) {
    // The walk below leaves out its starting node, so that one is counted here.
    std::size_t count = node->Operation() ? 1 : 0;
    forEachOperationNode(*node, [&count](Node&) { ++count; });
    joined_.emplace_back(word, count);
    rootNode_->SetChild(word, node);
  }
  // The nodes the check above made were numbered before the joined commands were known.
  for (auto& [id, node] : indexed_)
    node->seq = index_->nodes[id].seq + joinedBefore(firstWord(index_->nodes[id].path));
  return true;
}

// Gives one node per index entry, made on first request and returned again after that; null
// without an index or for an id past its end.
Node* Tree::IndexedNode(std::uint32_t id) {
  if (!index_ || id >= index_->nodes.size()) return nullptr;
  std::unique_ptr<indexNode>& node = indexed_[id];
  if (!node) {
    node = std::make_unique<indexNode>(*this, *index_, id);
    static_cast<Node&>(*node).keeper_ = this;
    // Nodes made before the join were shifted there; one made later gets the same shift here.
    if (!joined_.empty()) node->seq += joinedBefore(firstWord(index_->nodes[id].path));
  }
  return node.get();
}

Status Tree::BuildCommands(cli::Command& root, CommandLogger* logger,
                           const descriptions::CommandDescriber* describer, Completer* completer) {
  // Number the operation commands in the order a full build makes them; the index holds the
  // numbers of its own, and the joined commands take their places among them.
  std::size_t count = 0;
  if (!index_) {
    forEachOperationNode(root_, [&count](Node& n) { n.seq = count++; });
  } else {
    count = index_->commands;
    for (const auto& [word, node] : root_.children) {
      // With built-in a at 0 and 1, c at 2 to 4, and two commands joined under b, b takes 2 and 3
      // while c moves to 4 to 6. The total is 7.
      std::size_t seq = builtInBefore(word) + joinedBefore(word);
      if (node->Operation()) node->seq = seq++;
      forEachOperationNode(*node, [&seq](Node& n) { n.seq = seq++; });
    }
    for (const auto& [word, n] : joined_) count += n;
  }
  // Made before the options, whose copies carry its raw pointer into the lazy closures. The tree
  // owns it so it lasts until they run.
  log_ = std::make_unique<OrderedLog>(logger);
  log_->Resize(count);
  buildOptions opts{log_.get(), describer, completer, eager_};
  if (auto s = buildChildren(root, *rootNode_, opts); !s) return s;
  if (listing_index_) {
    root.VisitChildren([this](cli::Command*, cli::Command::LazyChild* lazy) {
      // A null lazy child is a command already made. Words touched by added operations keep the
      // listing of their own nodes, as the index does not know what was added.
      if (lazy && !std::ranges::binary_search(touched_, std::string_view(lazy->name))) index::ListFromIndex(*listing_index_, *lazy);
    });
  }
  for (ListedCommand& listed : listed_) {
    cli::Command::LazyChild lazy;
    lazy.name = listed.name;
    if (!listed.namespace_annotation.empty()) lazy.annotations["namespace"] = listed.namespace_annotation;
    // The listing is moved out of the stored record, so it can be handed over only once.
    lazy.listing = std::make_shared<const cli::Command::Listing>(std::move(listed.listing));
    lazy.make = [this, word = listed.name, opts] { return BuildListed(word, opts); };
    root.AddLazyCommand(std::move(lazy));
  }
  return {};
}

// Builds from a second tree that is made on the first such request and kept, so its nodes live on
// for the commands made from them.
Expected<std::unique_ptr<cli::Command>> Tree::BuildListed(std::string_view word, const buildOptions& opts) {
  if (!joined_tree_) {
    // A listed command made after all: the tree of a run that reads every description.
    auto whole = CreateBuiltInCommandTree(whole_load_);
    if (!whole) return std::unexpected(whole.error());
    joined_tree_ = std::move(*whole);
  }
  Node* node = joined_tree_->Root().GetChild(word);
  // A word the full tree lacks gives a null command without an error, so the caller must test the
  // pointer.
  if (!node) return nullptr;
  // The operation listing of this run had no room for the joined commands.
  buildOptions unlisted = opts;
  unlisted.clogger = nullptr;
  return node->Build(word, unlisted);
}

namespace {
// Every built-in operation in the iterator's order, the list operations registered for completion.
std::unique_ptr<Tree> placeBuiltIn(cmd::OperationIterator& ops, completion::DynamicCompleter* completer) {
  auto tree = std::make_unique<Tree>();
  // Nodes keep these pointers, so the operations must live longer than the iterator.
  while (const cmd::Operation* op = ops.Next()) {
    if (op->IsListOperation && completer) completer->RegisterListOperation(*op);
    tree->AddOperation(*op);
  }
  return tree;
}
}  // namespace

std::unique_ptr<Tree> CreateBuiltInOnlyCommandTree(cmd::OperationIterator& ops) {
  auto tree = placeBuiltIn(ops, nullptr);
  // Custom nodes come after all operations, because placing an operation casts the nodes it meets
  // to commandNode.
  addCustomNodes(*tree);
  return tree;
}

Expected<std::unique_ptr<Tree>> CreateCommandTree(cmd::OperationIterator& ops, const AddedDescriptionLoad& run,
                                                  completion::DynamicCompleter* completer) {
  auto tree = placeBuiltIn(ops, completer);
  // A failure to load added operations is only logged, so the built-in commands stay usable.
  if (auto s = addExternalOperations(*tree, run); !s) log::Errorln(s.error().message());
  addCustomNodes(*tree);
  return tree;
}

// Uses the index and reads as little of the added operations as the run allows: their listing
// index when it is current, else their listing, else their full records. If a current index shows
// that the first word touches none of them and the root is not listed, nothing is loaded.
Expected<std::unique_ptr<Tree>> CreateBuiltInCommandTree(const AddedDescriptionLoad& run,
                                                         completion::DynamicCompleter* completer) {
  const index::TreeIndex* idx = index::BuiltInTreeIndex();
  if (!idx) {
    auto ops = generated::GetOperationIterator();
    // Without a built-in index, the whole tree is placed from the operations.
    return CreateCommandTree(*ops, run, completer);
  }
  std::unique_ptr<Tree> tree = Tree::FromIndex(*idx);
  tree->SetFileClock(run.file_clock);
  // A run that reaches no added command takes what it needs of them from their listing index
  // while the registry and every description are as it was made from.
  std::optional<std::string> registry;
  // Stays true for loads other than a listing, so that they go on to read the added operations.
  bool registered = true;
  if (run.load == AddedDescriptionLoad::Load::kListing) {
    registered = envutil::ConfigFileExists(externalspecsmgr::kSpecsFile);
    if (registered) {
      // If the file exists but cannot be read, registry stays empty; there is then no current
      // index, and the added operations are loaded.
      if (auto text = envutil::ReadConfigFile(externalspecsmgr::kSpecsFile)) registry = std::move(*text);
    }
  }
  std::optional<ListingIndex> current = registry ? CurrentListingIndex(*registry) : std::nullopt;
  if (!registered) {
    // Nothing was added.
  } else if (current && run.root_commands) {
    tree->ListFromListingIndex(std::move(*current));
  } else if (!current || std::ranges::binary_search(current->touched, run.first_word)) {
    // A run that lists the root writes the index anew from what it reads instead.
    const bool indexing = registry && run.root_commands;
    std::vector<IndexedRegistration> listed_from;
    if (auto listed = loadAddedListing(run, &listed_from)) {
      if (indexing && !listed_from.empty()) {
        std::vector<std::string> touched;
        for (const ListedCommand& c : *listed) touched.push_back(c.name);
        // The touched words are searched with binary_search when a stored index is used.
        std::ranges::sort(touched);
        tree->SetUnwrittenListingIndex({*registry, std::move(listed_from), std::move(touched), {}});
      }
      // Moves the list, so it follows the loop that copies the names.
      tree->ListBesideIndex(std::move(*listed));
    } else if (envutil::ConfigFileExists(externalspecsmgr::kSpecsFile)) {
      std::optional<std::vector<IndexedRegistration>> trusted;
      auto added = loadAddedOperations(*tree, run, indexing ? &trusted : nullptr);
      // The run goes on with the built-in commands after the message.
      if (!added) log::Errorln(added.error().message());
      std::optional<ListingIndex> unwritten;
      if (added && trusted && !trusted->empty())
        unwritten = ListingIndex{*registry, std::move(*trusted), TouchedWords(*added), {}};
      // Added operations that land among the built-in ones need the tree placed from every
      // operation, which the index cannot stand for; that tree keeps their records instead.
      if (added && !added->empty() && !tree->JoinBesideIndex(*added)) {
        auto ops = generated::GetOperationIterator();
        std::unique_ptr<Tree> placed = placeBuiltIn(*ops, completer);
        // `added` points to records the first tree owns, and that tree ends when this function
        // returns, so they are moved before their operations are placed.
        placed->TakeAdded(*tree);
        placed->AddOperationNodes(*added);
        addCustomNodes(*placed);
        placed->ListUntouchedFromIndex(*idx, *added);
        if (unwritten) placed->SetUnwrittenListingIndex(std::move(*unwritten));
        // Returns early because placeBuiltIn has already registered the list operations with the
        // completer.
        return placed;
      }
      if (unwritten) tree->SetUnwrittenListingIndex(std::move(*unwritten));
    }
  }
  if (!completer) return tree;
  // Passed as a function, so the rows are looked up only when it is called; the index must still
  // exist then.
  completer->RegisterListOperations([idx] {
    std::vector<const cmd::Operation*> out;
    out.reserve(idx->list_operations.size());
    for (const index::OpRef& r : idx->list_operations) {
      if (auto* op = generated::TableRow(static_cast<std::size_t>(r.table), static_cast<std::size_t>(r.row)))
        out.push_back(op);
    }
    return out;
  });
  return tree;
}

// Follows the words down from `node`. No words gives the node itself; a null start or an unknown
// word gives null.
Node* GetNode(Node* node, const std::vector<std::string_view>& words) {
  for (std::string_view w : words) {
    if (!node) return nullptr;
    node = node->GetChild(w);
  }
  return node;
}

// Goes through all flags and returns null when none has the name.
cli::Flag* getFlag(cli::Command& cmd, std::string_view name) {
  cli::Flag* found = nullptr;
  cmd.Flags().VisitAll([&](cli::Flag& f) {
    if (f.Name == name) found = &f;
  });
  return found;
}

Status setFlag(cli::Command& cmd, std::string_view name, std::string_view value) {
  return cmd.Flags().Set(name, value);
}

}  // namespace kivo::builder
