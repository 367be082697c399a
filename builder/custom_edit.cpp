// The interactive edit: fetch a resource as JSON, hand it to the user's editor, and write the
// edited document back (as a JSON Patch when the resource is patched).
#include "builder/custom_edit.h"

#include <sstream>

#include "builder/custom.h"
#include "builder/external_cache.h"
#include "builder/platform_session.h"
#include "descriptions/descriptions.h"
#include "generate/cmd/naming.h"
#include "internal/envutil/envutil.h"
#include "internal/log/message.h"
#include "internal/utils/readers.h"
#include "output/output.h"

namespace kivo::builder {

// addEditNodes walks the command tree and places an editNode wherever a node's children offer both
// a fetching operation and one that writes JSON back. Building that node turns the pair into a
// command through createEditCommand, whose run only fills an EditOptions record. RunEdit then
// works in a fixed order: session, invoker, path, fetch, editor, write-back. From the invoker on,
// each way out passes its status through EndSession.
Status RunEdit(const EditOptions& options) {
  auto session = options.new_session();
  if (!session) return std::unexpected(session.error());
  Session& s = **session;

  // The fetched document is kept indented, so that the editor shows it readably and an edit
  // that changes nothing compares equal byte for byte.
  std::ostringstream fetched_text;
  auto fetched_out = output::NewHandler(fetched_text, false, "", output::Format::kRaw);
  if (!fetched_out) return std::unexpected(fetched_out.error());
  auto invoker = s.NewInvoker({});
  if (!invoker) return EndSession(s, std::unexpected(invoker.error()));
  auto path = options.resource_path();
  if (!path) return EndSession(s, std::unexpected(path.error()));

  net::CallOptions get;
  get.Method = std::string(options.fetch_method);
  get.Path = *path;
  // The answer is collected in fetched_text; the write-back below sets no handler of its own.
  get.OutputHandler = *fetched_out;
  get.Retries = s.Retries();
  get.RetryIntervalSeconds = s.RetryIntervalSeconds();
  Status fetched = (*invoker)->Invoke(options.ctx, get);
  (void)(*fetched_out)->Close();
  if (!fetched) return EndSession(s, fetched);

  std::string before = fetched_text.str();
  auto edited = options.edit(before);
  if (!edited) return EndSession(s, std::unexpected(edited.error()));
  // The comparison is of bytes, not of JSON values: turning {"a":1} into {"a": 1} counts as a
  // change and goes on to editBody.
  if (*edited == before) {
    log::Info("No changes were made.");
    return EndSession(s, {});
  }
  auto body = editBody(options.modify_method, before, *edited);
  if (!body) return EndSession(s, std::unexpected(body.error()));

  // The modifying operation's own path template is not consulted: the resource that was
  // fetched is the one written back.
  net::CallOptions put;
  put.Method = std::string(options.modify_method);
  put.Path = *path;
  put.Body = std::make_shared<utils::BytesReader>(std::move(*body));
  put.Raw = s.Raw();
  put.Retries = get.Retries;
  put.RetryIntervalSeconds = get.RetryIntervalSeconds;
  return EndSession(s, (*invoker)->Invoke(options.ctx, put));
}

editNode::editNode(std::string parent_path, const cmd::Operation& fetch, const cmd::Operation& modify)
    : modifyingOperation(&modify), path_(parent_path.empty() ? "edit" : std::move(parent_path) + " edit") {
  // Operation() of this node therefore answers the fetching operation; the modifying one is
  // reachable only through its own member.
  node.operation = &fetch;
  node.commandPath = path_;
}

Expected<std::unique_ptr<cli::Command>> editNode::Build(std::string_view name, const buildOptions& opts) {
  // A record read from a cache may hold only the fields that place it in the tree, so both are
  // resolved before their options and texts are used.
  const cmd::Operation& fetch = Resolved(*node.operation);
  auto c = createEditCommand(name, fetch, Resolved(*modifyingOperation), opts);
  logCmd(opts, seq, fetch, c.get());
  // Runs after createEditCommand, so that curated texts can replace the generic ones, and before
  // the formatting, which then works on the final texts.
  if (opts.describer) opts.describer->Describe(node.commandPath, *c);
  descriptions::FormatCommandDescriptions(*c, fetch.Deprecated, fetch.Experimental);
  return c;
}

std::unique_ptr<cli::Command> createEditCommand(std::string_view word, const cmd::Operation& fetch,
                                                const cmd::Operation& modify, const buildOptions& opts) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::string(word) + ArgumentSuffix(fetch);
  std::string noun = cmd::InterpretPath(fetch.PathTemplate, fetch.Method, {}).first;
  std::string a = article(noun);
  // Read when the command is built, for the help text only; the run leaves the editor to
  // EditStringInExternalEditor.
  std::string editor = envutil::GetCurrentEditorConfig().editor;
  c->Short = "Modify " + a + " " + noun + " interactively in a text-editor";
  c->Long = "Modify " + a + " " + noun + " interactively in a text-editor\n\nThis command will fetch " + a +
            " " + noun + " and open it in the editor '" + editor +
            "'.\nYou can change the default editor by setting the 'EDITOR' environment variable.\nDefault "
            "editors are 'vi' for Linux/Darwin and 'notepad' for Windows.\nThe resource will be updated "
            "according to the changes made in the editor upon save.";
  // With the path /x/{id}, fetched by GET and written by PATCH, this gives "/x/{id}.GET+PATCH".
  c->Annotations["operation"] =
      std::string(fetch.PathTemplate) + "." + std::string(fetch.Method) + "+" + std::string(modify.Method);
  c->Annotations["module"] = std::string(fetch.ModuleName);
  if (!fetch.Namespace.empty()) c->Annotations["namespace"] = namespaceAnnotationValue(fetch.Namespace);
  // Copied out of opts because the options may be made only later, when the flags are first
  // needed.
  Completer* completer = opts.completer;
  auto options = withOptions(*c, opts.eager,
                             [&fetch, completer] { return BuildCommandOptions(fetch, completer, true); });
  // Both operations are captured by reference and must outlive the command.
  c->RunE = [&fetch, &modify, options](cli::Command& self, const cli::Arguments& args) -> Status {
    // Forces flags that were put off to be made; until then the options that resource_path
    // dereferences do not exist.
    self.Flags();
    return RunEdit({.ctx = self.Context(),
                    .fetch_method = fetch.Method,
                    .modify_method = modify.Method,
                    .new_session = [&self] { return NewPlatformSession(self); },
                    .resource_path = [&args, options] { return (*options)->Path(args); },
                    .edit = &envutil::EditStringInExternalEditor});
  };
  return c;
}

void addEditNodes(Tree& tree, Node& node) {
  const cmd::Operation* fetch = nullptr;
  const cmd::Operation* modify = nullptr;
  auto visit = [&](std::string_view word, Node& child) {
    // Children are handled first, so a nested resource gets its edit whether or not this node gets
    // one.
    addEditNodes(tree, child);
    const cmd::Operation* op = child.Operation();
    if (!op) return;
    if (word == "ls") {
      if (!fetch) fetch = op;
    } else if (word == "get") {
      // Overrides an "ls" already seen, while "ls" fills only an empty place, so "get" wins in
      // either order. Likewise "update" wins over "patch", but only with a JSON body: beside a
      // non-JSON "update", a JSON "patch" is still used.
      fetch = op;
    } else if (word == "patch") {
      if (!modify && op->ContentType == "application/json") modify = op;
    } else if (word == "update") {
      if (op->ContentType == "application/json") modify = op;
    }
  };
  if (auto* c = node.AsCommandNode()) {
    if (c->children.empty()) return;
    // The edit children added below are placed after the walk, so the walk sees a fixed list.
    for (std::size_t i = 0; i < c->children.size(); ++i) visit(c->children[i].first, *c->children[i].second);
  } else {
    for (std::string_view word : node.ChildNames()) visit(word, *node.GetChild(word));
  }
  if (fetch && modify) {
    // The tree owns the new node; SetChild receives only a pointer to it.
    node.SetChild("edit", tree.Adopt(std::make_unique<editNode>(std::string(node.Path()), *fetch, *modify)));
  }
}

}  // namespace kivo::builder
