// The operations of the API descriptions the user added to the registry ("specs.yml"), as
// operation records that become commands beside the built-in ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/added_load.h"
#include "builder/external_cache.h"
#include "generate/cmd/arena.h"
#include "generate/cmd/operation.h"
#include "platform/errors/error.h"
#include "platform/fs/file.h"

namespace kivo::builder {

// Every operation of every registered description, private and experimental ones included,
// each carrying its description's file path. A registry error drops them all; no registry file
// means none (and none is created). A description that cannot be read or converted is left out
// with a warning naming it, and the others load. A description whose cache matches it is taken
// from the cache, without a word: its conversion said what it had to say when it was made. The
// others are converted, say what their conversion says, and get their caches written. The
// records keep what they make or read at this run in `storage`, which whoever keeps them keeps too.
// `run` says which descriptions the run reads and whether it is a completion request.
// `trusted`, when given, gets every registration with the stamp its cache is trusted by when the
// next run can take each of them from its cache without a word (none otherwise).
Expected<std::vector<cmd::Operation>> loadExternalOperations(
    AddedStorage& storage, const AddedDescriptionLoad& run = {},
    std::optional<std::vector<IndexedRegistration>>* trusted = nullptr);

// Reads and converts one description whose content is given, holding what the conversion says
// in the result instead of saying it. The records keep their texts and lists in `arena`.
Expected<AddedDescription> ConvertAddedDescription(const std::string& name, const std::string& path,
                                                   std::string content, cmd::Arena& arena);

// A description converted by the run that adds it, before it is registered, with what its
// cache is written from.
struct ConvertedDescription {
  std::string name;
  std::string path;  // absolute, as it is registered
  std::optional<FileStamp> before;
  DescriptionStamp stamp;
  AddedDescription description;
};
// Reads and converts the description at `path` (made absolute) as it would be registered under
// `name`, holding what the conversion says in the result. An error when it cannot be read.
// Its file times are held against `clock` (empty: the file system's own).
Expected<ConvertedDescription> ConvertForAdding(const std::string& name, const std::string& path,
                                                cmd::Arena& arena, const fs::FileClock& clock = {});
// Why a converted description gives no command at all, or nothing when it gives one.
std::optional<std::string> WhyNoCommand(const ConvertedDescription& converted);
// Writes the cache of a converted description that was registered, for later runs to take its
// commands from instead of converting it again. One that cannot be written costs the next run
// a conversion, nothing more.
void KeepConverted(ConvertedDescription& converted);
// Says what a conversion said, in order; a line said more than once is said at its first place
// with the count of times, instead of once for each of many operations.
void SayConversionMessages(const std::vector<ConversionMessage>& messages);
// Drops the cache of a description that is no longer registered.
void ForgetAddedDescriptionCache(const std::string& path);

// Whether the command at that path below the root ("tree", "app reload") is written by hand. An
// added operation whose name starts with such a path gets no command, so that it never hides
// the written one nor is hidden by it.
bool IsWrittenCommand(std::string_view path);
// The start of one of an operation's names that is a written command's path, if any.
std::optional<std::string_view> TakenWord(const cmd::Operation& op);

// What the loading above reads for the run of these arguments (aliases expanded), told before
// the command tree is built: the commands written by hand that hold no added operation
// (version, context, alias, spec, completion, update, status) read no description, but "spec
// get" reads the one it shows; completion prints none of the conversion warnings, which would
// end up among its candidates or on the user's prompt.
// A run whose words reach no added command (the root's help, a built-in generated command) is
// told so too: it lists the added commands from their caches' listings (loadAddedListing).
AddedDescriptionLoad AddedDescriptionsFor(const std::vector<std::string>& args);

// For a run that only lists the added commands: the root commands of every registered
// description, read from the listings of their caches, without a word: what their conversions
// said was said when they were made.
// Nothing for any other run, or when a description has no listing its file still matches, or
// when its commands cannot stand beside the built-in ones as listed: then the run loads the
// operations as any other does.
// `registrations`, when given, gets the registrations and the stamps of their caches as far as
// they were read.
std::optional<std::vector<ListedCommand>> loadAddedListing(
    const AddedDescriptionLoad& run, std::vector<IndexedRegistration>* registrations = nullptr);

// The listing index when it stands for `registry` (the bytes of the registry file) and for every
// description it names as they are now, else nothing.
std::optional<ListingIndex> CurrentListingIndex(std::string_view registry);
// Writes the listing index while the registry and the descriptions are as it stands for them.
void KeepListingIndex(ListingIndex& index);

}  // namespace kivo::builder
