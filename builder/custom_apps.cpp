// "app ls": the cloud's item listing narrowed to apps, the repository's app list on the
// on-premise Windows edition, and the engine's document list on a direct engine.

#include "builder/custom_apps.h"

#include "builder/custom.h"
#include "builder/platform_session.h"
#include "config/config_settings.h"
#include "internal/boot/boot.h"
#include "internal/commands/engine/flags.h"
#include "internal/log/message.h"
#include "internal/printer/apps.h"
#include "internal/rest/rest.h"
#include "internal/rpc/rpc.h"
#include "internal/services/services.h"
#include "net/invoker.h"
#include "output/output.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::builder {

namespace {

// The item listing made into an app listing: no body, and none of the query options that
// would pick other resources.
struct AppListOperation {
  cmd::Operation op;
  std::vector<cmd::Option> query;
};

Status listAppsOnCloud(const context::Context& ctx, std::shared_ptr<boot::CommonSettings> booted,
                       const cli::Arguments& args, CommandOptions& options) {
  // The settings the boot read to choose the listing, not read a second time.
  auto session = NewPlatformSessionWith(config::WrapSettings(std::move(booted)));
  if (!session) return std::unexpected(session.error());
  Session& s = **session;
  // The human form shows the apps' attributes.
  auto invoker = s.NewInvoker({.resource_ids = true, .standard = output::NewHumanFilter(true)});
  if (!invoker) return EndSession(s, std::unexpected(invoker.error()));
  auto path = options.Path(args);
  if (!path) return EndSession(s, std::unexpected(path.error()));

  net::CallOptions call;
  call.Method = "GET";
  call.Path = *path;
  call.Query = options.Query();
  if (!call.Query.Has("sort")) call.Query.Set("sort", "-updatedAt");
  call.Query.Set("resourceType", "app,kaapp");
  call.Query.Set("noActions", "true");
  for (const auto& [name, value] : options.Header()) call.Header.Add(name, value);
  call.HasListResponse = true;
  call.Raw = s.Raw();
  call.Retries = s.Retries();
  call.RetryIntervalSeconds = s.RetryIntervalSeconds();
  return EndSession(s, (*invoker)->Invoke(ctx, call));
}

Status listAppsForWindows(const context::Context& ctx, std::shared_ptr<boot::CommonSettings> settings) {
  auto caller = rest::Caller::NewCaller(rest::FromCommonSettings(settings));
  if (!caller) return std::unexpected(caller.error());
  auto body = (*caller)->ListAppsZAM(ctx);
  if (!body)
    return errors::Fail(Error::Wrap("could not retrieve app list: " + body.error().message(), body.error()));
  printer::PrintAppsRestZAM(*body, *settings->PrintMode());
  return {};
}

Status listAppsForEngine(const context::Context& ctx, std::shared_ptr<boot::CommonSettings> settings) {
  rpc::Caller caller = rpc::NewCaller(settings);
  auto global = caller.OpenGlobalSocket(ctx);
  if (!global) return std::unexpected(global.error());
  // The session's tasks end before the command does.
  struct Disconnect {
    const pavo::Global& g;
    ~Disconnect() {
      if (g.object()) g.DisconnectFromServer();
    }
  } disconnect{*global};
  auto list = global->GetDocList(ctx);
  if (!list)
    return errors::Fail(Error::Wrap("could not retrieve app list: " + list.error().message(), list.error()));
  printer::PrintApps(*list, *settings->PrintMode());
  return {};
}

Status createAppListRun(cli::Command& cmd, const cli::Arguments& args, CommandOptions& options) {
  auto booted = boot::Boot(cmd, services::Of(cmd).build);
  if (!booted) return std::unexpected(booted.error());
  std::shared_ptr<boot::CommonSettings> settings = booted->settings;
  // A limit typed on the command line is held there even when its value reads as no setting.
  bool limit_given = settings->IsDefinedOnCommandLine("limit") || settings->Exists("limit");
  const context::Context& ctx = booted->ctx;
  return RunAppLs({.server_type = settings->GetServerType(),
                   .limit_set = limit_given && !settings->IsUsingDefaultValue("limit"),
                   .list_on_cloud = [&] { return listAppsOnCloud(ctx, settings, args, options); },
                   .list_for_windows = [&] { return listAppsForWindows(ctx, settings); },
                   .list_for_engine = [&] { return listAppsForEngine(ctx, settings); }});
}

}  // namespace

Status RunAppLs(const AppLsOptions& options) {
  boot::ServerType type = options.server_type;
  if (type == boot::ServerType::kCloud) return options.list_on_cloud();
  if (type != boot::ServerType::kWindows && type != boot::ServerType::kEngine) {
    return std::unexpected(boot::ErrUnknownServerType());
  }
  // Neither listing pages, so a limit the user set would silently do nothing.
  if (options.limit_set) {
    log::Warnf("limit flag is unsupported for server-type %q (%s) and will be ignored", boot::String(type),
               boot::Pretty(type));
  }
  if (type == boot::ServerType::kWindows) return options.list_for_windows();
  return options.list_for_engine();
}

std::unique_ptr<cli::Command> createAppLsCommand(const cmd::Operation& op, const buildOptions& opts) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "ls";
  c->Short = "List the apps the user has access to";
  c->Long = "List the apps the user has access to";
  c->Annotations["operation"] = std::string(op.PathTemplate) + "." + std::string(op.Method);
  c->Annotations["module"] = std::string(op.ModuleName);
  if (!op.Namespace.empty()) c->Annotations["namespace"] = namespaceAnnotationValue(op.Namespace);
  Completer* completer = opts.completer;
  auto options = withOptions(
      *c, opts.eager, [&op, completer] { return BuildCommandOptions(op, completer, false); },
      [](cli::Command& self) {
        // The engine listing reads these through the settings: they shape its session.
        for (const char* name : {"app", "no-data", "ttl", "traffic"}) {
          if (auto s = engine::addFlagCopy(self.Flags(), name); !s) return self.FailedToMake(s.error());
          (void)self.Flags().MarkHidden(name);
        }
      });
  c->RunE = [options](cli::Command& self, const cli::Arguments& args) -> Status {
    self.Flags();
    return createAppListRun(self, args, **options);
  };
  return c;
}

std::unique_ptr<Node> newAppLsNode(const cmd::Operation& items) {
  auto data = std::make_shared<AppListOperation>();
  data->op = items;
  for (const cmd::Option& o : data->op.Options.Query) {
    if (o.Name == "id" || o.Name.starts_with("resource")) continue;
    data->query.push_back(o);
  }
  data->op.Options.Query =
      data->query.empty() ? cmd::kPresentEmpty : cmd::OptionList(data->query.data(), data->query.size());
  data->op.Options.Body = {};
  auto node = std::make_unique<customNode>("app ls", &data->op, nullptr);
  // Recorded under the narrowed operation, at this node's place in the listing.
  node->build = [data, self = node.get()](std::string_view,
                                          const buildOptions& opts) -> Expected<std::unique_ptr<cli::Command>> {
    auto c = createAppLsCommand(data->op, opts);
    logCmd(opts, self->seq, data->op, c.get());
    return c;
  };
  return node;
}

void addAppLsNode(Tree& tree) {
  Node* items = GetNode(&tree.Root(), {"item", "ls"});
  Node* app = tree.Root().GetChild("app");
  if (!items || !items->Operation() || !app) return;
  app->SetChild("ls", tree.Adopt(newAppLsNode(*items->Operation())));
}

}  // namespace kivo::builder
