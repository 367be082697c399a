#include "builder/tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>

#include "builder/custom.h"
#include "descriptions/descriptions.h"
#include "internal/cmdutil/cmdutil.h"
#include "internal/log/log.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/json.h"

namespace kivo::builder {

// Commands are made in the order a run first needs them, yet the operation listing keeps the
// order of a full build (children in byte order, each command before the ones below it): rows
// are handed on only once every row before them is there.
class OrderedLog {
 public:
  explicit OrderedLog(CommandLogger* logger) : logger_(logger) {}
  void Resize(std::size_t n) { rows_.resize(n); }
  void Log(std::size_t seq, const cmd::Operation& op, cli::Command* c) {
    if (!logger_ || seq >= rows_.size() || rows_[seq].cmd) return;
    rows_[seq] = {&op, c};
    while (next_ < rows_.size() && rows_[next_].cmd) {
      const Row& r = rows_[next_++];
      if (!r.op->ExternalFilePath.empty()) {
        logger_->LogExternal(r.op->Method, r.op->PathTemplate, r.op->ExternalFilePath, r.cmd);
      } else {
        logger_->Log(r.op->Method, r.op->PathTemplate, r.cmd);
      }
    }
  }

 private:
  struct Row {
    const cmd::Operation* op = nullptr;
    cli::Command* cmd = nullptr;
  };
  CommandLogger* logger_;
  std::vector<Row> rows_;
  std::size_t next_ = 0;
};

namespace {

NewSessionFunc& SessionFactory() {
  static NewSessionFunc fn;
  return fn;
}

bool IsInputReadable(cli::Command& cmd) {
  if (&cmd.InOrStdin() != &std::cin) return true;  // a stream given by the caller (tests, pipes)
  struct stat st {};
  if (fstat(0, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode);
}

bool followsRedirect(std::string_view name) { return name == "app export"; }

std::string_view temporaryContentFlag(std::string_view name) {
  if (name == "app import") return "fileId";
  if (name == "data-file create" || name == "data-file update") return "tempContentFileId";
  return {};
}

Status uploadTemporaryContent(const context::Context& ctx, std::string_view flag_name,
                              CommandOptions& options, Uploader& uploader, cli::Command& cmd,
                              std::istream* input) {
  cli::Flag* flag = getFlag(cmd, flag_name);
  if (!flag || flag->Changed) return {};
  auto source = options.ConsumeFileOrStdin(input);
  if (!source) return std::unexpected(source.error());
  if (!source->reader) return {};
  CallOptions call;
  call.Body = source->reader;
  auto id = uploader.UploadTemporaryContent(ctx, call, source->resumable);
  if (!id) return std::unexpected(id.error());
  if (auto s = flag->Value->Set(*id); !s) return s;
  flag->Changed = true;
  return {};
}

Status run(cli::Command& cmd, const cli::Arguments& typed, const cmd::Operation& op,
           CommandOptions& options) {
  const context::Context& ctx = cmd.Context();
  const NewSessionFunc& factory = SessionFactory();
  if (!factory) return errors::Fail("no connection settings: this build cannot call the platform");
  auto session = factory(cmd);
  if (!session) return std::unexpected(session.error());
  Session& s = **session;
  if (auto st = s.IsServerTypeSupported(op.Name); !st) return st;
  auto invoker = s.NewInvoker(op.Name.starts_with("app"));
  if (!invoker) return std::unexpected(invoker.error());
  auto result = [&]() -> Status {
    std::istream* input = IsInputReadable(cmd) ? &cmd.InOrStdin() : nullptr;
    std::string_view tcs = temporaryContentFlag(op.Name);
    if (!tcs.empty() && s.CanUploadToTCS()) {
      if (auto st = uploadTemporaryContent(ctx, tcs, options, **invoker, cmd, input); !st) return st;
      input = nullptr;
    }
    cli::Arguments args = typed;
    if (!op.Options.HasBody()) {
      auto more = cmdutil::AppendInputArgs(input, args);
      if (!more) return std::unexpected(more.error());
      args = std::move(*more);
    }
    auto path = options.Path(args);
    if (!path) return std::unexpected(path.error());
    CallOptions call;
    call.Method = std::string(op.Method);
    call.Path = s.RewritePathForServerType(std::move(*path));
    call.Query = options.Query();
    auto body = options.Body(input);
    if (!body) return std::unexpected(body.error());
    call.Body = body->body;
    call.ContentType = body->contentType;
    call.Header = options.Header();
    call.HasListResponse = op.IsListOperation;
    call.Raw = s.Raw();
    call.Retries = s.Retries();
    call.RetryIntervalSeconds = s.RetryIntervalSeconds();
    if (op.Deprecated) {
      call.Deprecation = DeprecationInfo{std::string(op.DeprecatedVersion), std::string(op.DeprecatedSunset),
                                         std::string(op.DeprecatedDescription)};
    }
    call.FollowSpecialRedirect = followsRedirect(op.Name);
    return (*invoker)->Invoke(ctx, call);
  }();
  auto closed = result ? s.Close() : s.Abort();
  if (!result) return result;
  return closed;
}

// The operation command without its flags; they are added by `flags` (at once or on first need).
std::unique_ptr<cli::Command> createOperationCommand(std::string_view name, const cmd::Operation& op,
                                                     const buildOptions& opts) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::string(name) + ArgumentSuffix(op);
  c->Short = std::string(op.ShortDescription);
  c->Long = std::string(op.LongDescription);
  c->Annotations["operation"] = std::string(op.PathTemplate) + "." + std::string(op.Method);
  c->Annotations["module"] = std::string(op.ModuleName);
  if (!op.Namespace.empty()) c->Annotations["namespace"] = namespaceAnnotationValue(op.Namespace);
  // The command options are made with the flags; the run only happens after parsing made them.
  auto options = std::make_shared<std::unique_ptr<CommandOptions>>();
  Completer* completer = opts.completer;
  auto flags = [&op, completer, options](cli::Command& self) {
    *options = BuildCommandOptions(op, completer, false);
    (*options)->ConfigureOptions(self);
    if (!temporaryContentFlag(op.Name).empty()) AddResumableOption(self, **options);
  };
  if (opts.eager) {
    flags(*c);
  } else {
    c->FlagInit = flags;
  }
  if (!op.Options.Path.empty() && !opts.eager) {
    // Argument completion needs the options, which exist once the flags do.
    c->ValidArgsFunction = [options](cli::Command& self, const cli::Arguments& args, std::string_view typed) {
      self.Flags();
      if (*options && (*options)->path->argument) {
        auto it = (*options)->path->meta.find((*options)->path->argument->name);
        if (it != (*options)->path->meta.end() && it->second.completion)
          return it->second.completion(self, args, typed);
      }
      return cli::CompletionResult{{}, cli::ShellCompDirectiveDefault};
    };
  }
  RunFunc custom = runFunctionBuilders(op.Name);
  c->RunE = [&op, options, custom](cli::Command& self, const cli::Arguments& args) -> Status {
    self.Flags();
    return custom ? custom(self, args, op, **options) : run(self, args, op, **options);
  };
  return c;
}

}  // namespace

std::string namespaceAnnotationValue(cmd::Strings ns) {
  std::string out = "[";
  for (std::size_t i = 0; i < ns.size(); ++i) {
    if (i) out += ",";
    out += json::QuoteString(ns[i]);
  }
  return out + "]";
}

void logCmd(const buildOptions& opts, std::size_t seq, const cmd::Operation& op, cli::Command* c) {
  if (opts.clogger) opts.clogger->Log(seq, op, c);
}

void SetNewSession(NewSessionFunc fn) { SessionFactory() = std::move(fn); }
const NewSessionFunc& GetNewSession() { return SessionFactory(); }

std::vector<std::string_view> commandNode::ChildNames() const {
  std::vector<std::string_view> out;
  out.reserve(children.size());
  for (const auto& [w, n] : children) out.push_back(w);
  return out;
}

Node* commandNode::GetChild(std::string_view word) const {
  auto it = std::lower_bound(children.begin(), children.end(), word,
                             [](const auto& c, std::string_view w) { return c.first < w; });
  return it != children.end() && it->first == word ? it->second : nullptr;
}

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
Status buildChildren(cli::Command& parent, const commandNode& node, const buildOptions& opts) {
  for (const auto& [word, child] : node.children) {
    auto built = child->Build(word, opts);
    if (!built) return std::unexpected(built.error());
    parent.AddCommand(std::move(*built));
  }
  return {};
}
}  // namespace

Expected<std::unique_ptr<cli::Command>> commandNode::Build(std::string_view name, const buildOptions& opts) {
  std::unique_ptr<cli::Command> c;
  if (operation) {
    const cmd::Operation& op = *operation;
    c = createOperationCommand(name, op, opts);
    if (!useInstead.empty()) {
      c->Deprecated = gofmt::Sprintf("Use %q instead.", useInstead);
      c->Hidden = true;
    }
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
    if (opts.describer) opts.describer->Describe(commandPath, *c);
    logCmd(opts, seq, op, c.get());
    descriptions::FormatCommandDescriptions(*c, op.Deprecated || !useInstead.empty(), op.Experimental);
  } else {
    c = std::make_unique<cli::Command>();
    c->Use = std::string(name);
    if (!ns.empty()) c->Annotations["namespace"] = namespaceAnnotationValue(ns);
    if (opts.describer) opts.describer->Describe(commandPath, *c);
    descriptions::FormatCommandDescriptions(*c, false, false);
    c->RunE = [](cli::Command& self, const cli::Arguments&) { return self.Help(); };
  }
  if (!children.empty()) {
    if (opts.eager) {
      if (auto s = buildChildren(*c, *this, opts); !s) return std::unexpected(s.error());
    } else {
      c->ChildrenInit = [this, opts](cli::Command& self) {
        if (auto s = buildChildren(self, *this, opts); !s)
          std::cerr << "Error: " << s.error().message() << "\n";
      };
    }
  }
  return c;
}

Tree::Tree() = default;
Tree::~Tree() = default;

commandNode* Tree::NewNode() { return &nodes_.emplace_back(); }

void Tree::addOperationNodeByName(const cmd::Operation& op, std::string_view name) {
  commandNode* node = &root_;
  std::size_t start = 0;
  std::size_t depth = 0;
  while (true) {
    auto sp = name.find(' ', start);
    if (sp == std::string_view::npos) break;
    std::string_view word = name.substr(start, sp - start);
    commandNode* child;
    if (depth < walked_.size() && walked_[depth].first == word) {
      child = walked_[depth].second;
    } else {
      walked_.resize(depth);
      child = static_cast<commandNode*>(node->GetChild(word));
      if (!child) {
        child = NewNode();
        child->commandPath = name.substr(0, sp);
        child->ns = op.Namespace;
        node->SetChild(word, child);
      }
      walked_.emplace_back(word, child);
    }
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
  if (name != op.Name) leaf->useInstead = op.Name;
  if (auto* old = static_cast<commandNode*>(node->GetChild(word))) leaf->children = std::move(old->children);
  node->SetChild(word, leaf);
}

void Tree::AddOperation(std::unique_ptr<cmd::Operation> op) {
  addOperationNodeByName(*op, op->Name);
  for (std::string_view name : op->DeprecatedNames) addOperationNodeByName(*op, name);
  operations_.push_back(std::move(op));
}

Node* Tree::Adopt(std::unique_ptr<Node> node) { return adopted_.emplace_back(std::move(node)).get(); }

void Tree::AddOperationNodes(std::vector<std::unique_ptr<cmd::Operation>> ops) {
  for (auto& op : ops) AddOperation(std::move(op));
}

Status Tree::BuildCommands(cli::Command& root, CommandLogger* logger, const Describer* describer,
                           Completer* completer) {
  // Number the operation commands in the order a full build makes them.
  std::size_t count = 0;
  std::vector<Node*> pending;
  auto push_children = [&pending](Node& n) {
    if (auto* c = n.AsCommandNode()) {
      for (auto it = c->children.rbegin(); it != c->children.rend(); ++it) pending.push_back(it->second);
      return;
    }
    auto words = n.ChildNames();
    for (auto it = words.rbegin(); it != words.rend(); ++it) pending.push_back(n.GetChild(*it));
  };
  push_children(root_);
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    if (n->Operation()) n->seq = count++;
    push_children(*n);
  }
  log_ = std::make_unique<OrderedLog>(logger);
  log_->Resize(count);
  buildOptions opts{log_.get(), describer, completer, eager_};
  for (const auto& [word, child] : root_.children) {
    auto built = child->Build(word, opts);
    if (!built) return std::unexpected(built.error());
    root.AddCommand(std::move(*built));
  }
  return {};
}

Expected<std::unique_ptr<Tree>> CreateCommandTree(cmd::OperationIterator& ops) {
  auto tree = std::make_unique<Tree>();
  while (auto op = ops.Next()) {
    if (op->IsListOperation) completion::RegisterListOperation(*op);
    tree->AddOperation(std::move(op));
  }
  if (auto s = addExternalOperations(*tree); !s) log::Errorln(s.error().message());
  addCustomNodes(*tree);
  return tree;
}

Node* GetNode(Node* node, const std::vector<std::string_view>& words) {
  for (std::string_view w : words) {
    if (!node) return nullptr;
    node = node->GetChild(w);
  }
  return node;
}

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
