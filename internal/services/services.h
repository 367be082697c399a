// The services of one run: its streams, what the program was built as, the maker of operation
// sessions, the app opener, the listers of completion and the alias lookup. The entry builds them
// and hands them to the root command, typed; a test or an in-process run builds its own.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "info/info.h"
#include "internal/services/app_opener.h"
#include "internal/services/config_stores.h"
#include "internal/services/listers.h"
#include "internal/services/session_maker.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/fs/file.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli
namespace kivo::completion {
class Completer;
}  // namespace kivo::completion

namespace kivo::services {

// Looks an alias up: its expansion, or none when no alias has that name.
using AliasLookup = std::function<Expected<std::optional<std::string>>(std::string_view name)>;

struct Services {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // What the program was built as: the entry's build. An in-process run keeps it empty unless it
  // says otherwise, and with no version it never looks for a new release (which would dial out).
  info::BuildInfo build;
  // The session of operation commands; without one they fail with a clear message.
  NewSessionFunc new_session;
  // Opens the app of an engine command; without one the engine is dialled from the settings.
  AppOpener open_app;
  // The resources and contexts completion offers; without them it offers none.
  ResourceLister list_resources;
  ContextLister list_contexts;
  // Where aliases come from; without it no word is an alias.
  AliasLookup find_alias;
  // How "app reload" and "app build" show the progress of a reload.
  ReloadProgressOptions reload_progress;
  // The completion rows of the run, which its command tree makes and keeps as long as its
  // commands (internal::CreateKivoCommand); what a caller sets here gives way to them.
  completion::Completer* completer = nullptr;
  // The settings reader and the stores of the configuration files; what is left empty is the
  // configuration folder's own (Attach fills it in).
  ConfigStores config;
  // The clock the file times of the added descriptions are held against, to tell whether their
  // caches can be trusted by those times alone; empty, the file system's own.
  fs::FileClock file_clock;
};

// Hands `services` to `root` and the commands under it, with the configuration files'
// stores that it leaves empty filled in.
void Attach(cli::Command& root, Services services);

// The services of the run `cmd` is part of (see cli::Command::Services); an empty record when
// none were handed down.
const Services& Of(const cli::Command& cmd);

}  // namespace kivo::services
