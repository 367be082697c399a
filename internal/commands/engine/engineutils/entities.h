// The entities an app keeps besides its data: bookmarks, dimensions, measures, generic objects
// (sheets, charts, ...) and variables. Files of them are read, checked and written into the open
// app (created when missing, updated when present), listed, removed and, for generic objects,
// published. Opening the app, saving it and closing the session are the callers' business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/commands/engine/engineutils/named_item.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::engineutils {

enum class Kind { kBookmark, kDimension, kMeasure, kObject, kVariable };

// The word that names the kind in messages and look-ups: "bookmark", "dimension", ...
std::string_view KindWord(Kind kind);

// The entities of a file: the elements of a JSON array, or the file's one value as a list of
// one (null and [] give none). Each is the value's JSON text as written in the file.
Expected<std::vector<std::string>> ParseEntityFile(const std::string& path);

// Write every entity of every file into the app, creating those the app lacks and updating
// those it has; paths are already expanded from their patterns. Bookmarks and variables are
// written one after the other and the first failure ends the operation. Dimensions, measures
// and objects are written concurrently, one task per entity (up to a bound), those of every file
// together: the files are read and checked first, and a file that does not read or holds an
// entity that does not pass ends the operation, its later files untouched; entities that share
// a key are written one after the other, in file order. Each failed entity is logged and the
// operation ends with one summary error.
Status SetBookmarks(const context::Context& ctx, const pavo::Doc& app, const std::vector<std::string>& paths);
Status SetDimensions(const context::Context& ctx, const pavo::Doc& app,
                     const std::vector<std::string>& paths);
Status SetMeasures(const context::Context& ctx, const pavo::Doc& app, const std::vector<std::string>& paths);
Status SetObjects(const context::Context& ctx, const pavo::Doc& app, const std::vector<std::string>& paths);
Status SetVariables(const context::Context& ctx, const pavo::Doc& app, const std::vector<std::string>& paths);

// The entities of a kind. A refused request gives an empty (or shorter) list, never an error.
// Dimensions, measures and objects come sorted by id; bookmarks and variables in the engine's
// order. A variable's title is its name.
std::vector<NamedItem> ListBookmarks(const context::Context& ctx, const pavo::Doc& app);
std::vector<NamedItem> ListDimensions(const context::Context& ctx, const pavo::Doc& app);
std::vector<NamedItem> ListMeasures(const context::Context& ctx, const pavo::Doc& app);
std::vector<NamedItem> ListVariables(const context::Context& ctx, const pavo::Doc& app);
std::vector<NamedItemWithType> ListObjects(const context::Context& ctx, const pavo::Doc& app);

// Removes one entity by its id (variables: by name). The engine answering that it removed
// nothing is an error as well.
Status RemoveEntity(const context::Context& ctx, const pavo::Doc& app, Kind kind, const std::string& id);

// Publishes or unpublishes a generic object; an id the app does not have is not an error.
Status Publish(const context::Context& ctx, const pavo::Doc& app, const std::string& id);
Status UnPublish(const context::Context& ctx, const pavo::Doc& app, const std::string& id);

}  // namespace kivo::engineutils
