// The entity families under "app" (bookmark, dimension, measure, object, variable) as options
// records and run functions: each command fills its record inside the open app and a test calls
// the run function with a document of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/commands/engine/engineutils/entities.h"
#include "internal/log/print_mode.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::engine {

// "<kind> set <glob-pattern>": writes the entities of every file the pattern matches.
struct EntitySetOptions {
  engineutils::Kind kind = engineutils::Kind::kObject;
  std::string pattern{};
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
};
// A pattern that matches nothing only warns and succeeds.
Status RunEntitySet(const EntitySetOptions& options);

// "<kind> rm <id>...".
struct EntityRmOptions {
  engineutils::Kind kind = engineutils::Kind::kObject;
  std::vector<std::string> ids{};
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
};
// Removes in the order given; the first failure ends the run and the ids after it are not asked
// for.
Status RunEntityRm(const EntityRmOptions& options);

// "<kind> ls".
struct EntityLsOptions {
  engineutils::Kind kind = engineutils::Kind::kObject;
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
  const log::PrintMode* print_mode = nullptr;
};
Status RunEntityLs(const EntityLsOptions& options);

// "<kind> properties <id>".
struct EntityPropertiesOptions {
  engineutils::Kind kind = engineutils::Kind::kObject;
  std::string id{};
  bool minimum = false;
  bool full = false;  // objects only: with their children
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
  const log::PrintMode* print_mode = nullptr;
};
Status RunEntityProperties(const EntityPropertiesOptions& options);

// "<kind> layout <id>".
struct EntityLayoutOptions {
  engineutils::Kind kind = engineutils::Kind::kObject;
  std::string id{};
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
  const log::PrintMode* print_mode = nullptr;
};
Status RunEntityLayout(const EntityLayoutOptions& options);

// "<kind> publish <id>" and "<kind> unpublish <id>" (not for variables).
struct EntityPublishOptions {
  engineutils::Kind kind = engineutils::Kind::kObject;
  std::string id{};
  bool publish = true;  // false: unpublish
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
};
// An id the app does not have is left alone and the run succeeds.
Status RunEntityPublish(const EntityPublishOptions& options);

// "object data <id>": the hypercube data found in the object's layout.
struct ObjectDataOptions {
  std::string id{};
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
  const log::PrintMode* print_mode = nullptr;
};
Status RunObjectData(const ObjectDataOptions& options);

// The runs a family's subcommands hand their records to (commands.h makes the families with
// these defaults); a test hands in its own to look at the records.
struct EntityRuns {
  std::function<Status(const EntitySetOptions&)> set = RunEntitySet;
  std::function<Status(const EntityRmOptions&)> rm = RunEntityRm;
  std::function<Status(const EntityLsOptions&)> ls = RunEntityLs;
  std::function<Status(const EntityPropertiesOptions&)> properties = RunEntityProperties;
  std::function<Status(const EntityLayoutOptions&)> layout = RunEntityLayout;
  // Both "publish" and "unpublish".
  std::function<Status(const EntityPublishOptions&)> publish = RunEntityPublish;
  // "object data" only.
  std::function<Status(const ObjectDataOptions&)> data = RunObjectData;
};

std::unique_ptr<cli::Command> CreateBookmarkCommand(const EntityRuns& runs);
std::unique_ptr<cli::Command> CreateDimensionCommand(const EntityRuns& runs);
std::unique_ptr<cli::Command> CreateMeasureCommand(const EntityRuns& runs);
std::unique_ptr<cli::Command> CreateObjectCommand(const EntityRuns& runs);
std::unique_ptr<cli::Command> CreateVariableCommand(const EntityRuns& runs);

}  // namespace kivo::engine
