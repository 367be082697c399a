// The operations of the API descriptions the user added to the registry ("specs.yml"), as
// operation records that become commands beside the built-in ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/external_cache.h"
#include "generate/cmd/arena.h"
#include "generate/cmd/operation.h"
#include "platform/errors/error.h"

namespace kivo::builder {

// Every operation of every registered description, private and experimental ones included,
// each carrying its description's file path. A registry error drops them all; no registry file
// means none (and none is created). A description that cannot be read or converted is left out
// with a warning naming it, and the others load. A description whose cache matches it is taken
// from the cache, with the messages its conversion gave said again; the others are converted
// and their caches written. The records keep what they make at this run in `arena`, which
// whoever keeps them keeps too.
Expected<std::vector<cmd::Operation>> loadExternalOperations(cmd::Arena& arena);

// Reads and converts one description whose content is given, holding what the conversion says
// in the result instead of saying it. The records keep their texts and lists in `arena`.
Expected<AddedDescription> ConvertAddedDescription(const std::string& name, const std::string& path,
                                                   std::string content, cmd::Arena& arena);

// Brings the caches of the registrations of these description files up to date (a description
// that cannot be read or loaded gets none), and hears of each description loaded for it through
// `loaded`. The run that adds descriptions calls it.
Status CacheAddedDescriptions(
    const std::vector<std::string>& paths,
    const std::function<void(const std::string& name, const AddedDescription& description)>& loaded = {});
// Drops the cache of a description that is no longer registered.
void ForgetAddedDescriptionCache(const std::string& path);

// Whether the command at that path below the root ("tree", "app reload") is written by hand. An
// added operation whose name starts with such a path gets no command, so that it never hides
// the written one nor is hidden by it.
bool IsWrittenCommand(std::string_view path);
// The start of one of an operation's names that is a written command's path, if any.
std::optional<std::string_view> TakenWord(const cmd::Operation& op);

// Tells the loading above what the run at hand is, from its arguments (aliases expanded),
// before the command tree is built: the commands written by hand that hold no added operation
// (version, context, alias, spec, completion, update, status) read no description, but "spec
// get" reads the one it shows; completion prints none of the conversion warnings, which would
// end up among its candidates or on the user's prompt.
// A run whose words reach no added command (the root's help, a built-in generated command) is
// told so too: it lists the added commands from their caches' listings (loadAddedListing).
void PrepareAddedDescriptions(const std::vector<std::string>& args);

// For a run that only lists the added commands: the root commands of every registered
// description, read from the listings of their caches, with what loading them would say said.
// Nothing for any other run, or when a description has no listing its file still matches, or
// when its commands cannot stand beside the built-in ones as listed: then the run loads the
// operations as any other does.
std::optional<std::vector<ListedCommand>> loadAddedListing();
// Has loadExternalOperations read every description, for a listed command that is made after all.
void ReadEveryAddedDescription();

}  // namespace kivo::builder
