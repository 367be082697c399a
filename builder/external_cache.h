// What an added API description converts into, kept in the configuration folder so that later
// runs need not read and convert the description again: the operation records and the listing
// of their commands, written with the description's file properties and content hash, the
// registration name and the program that wrote it. A cache of another program or registration
// is ignored, never trusted; one whose description may have changed is checked by its content.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "generate/cmd/arena.h"
#include "generate/cmd/operation.h"
#include "platform/cli/command.h"
#include "internal/log/print_mode.h"
#include "platform/errors/error.h"
#include "platform/fs/file.h"

namespace kivo::builder {

// One message of a conversion, in the order it came.
struct ConversionMessage {
  enum class Channel : std::uint8_t {
    kLog = 0,      // the program's log, at `level`
    kWarning = 1,  // the converter's own warnings (silenced while completing)
    kStderr = 2,   // written straight to standard error
  };
  Channel channel = Channel::kLog;
  log::Level level = log::Level::kError;
  std::string text;

  bool operator==(const ConversionMessage&) const = default;
};

// A command of the root that a description's operations make, as the root's listing shows it.
struct ListedCommand {
  std::string name;
  std::string namespace_annotation;  // empty for a command of no namespace
  cli::Command::Listing listing;

  bool operator==(const ListedCommand& o) const {
    auto subs = [](const cli::Command::Listing& l) {
      std::vector<std::tuple<std::string_view, std::string_view, bool>> out;
      for (const auto& s : l.subs) out.emplace_back(s.name, s.short_text, s.available);
      return out;
    };
    return name == o.name && namespace_annotation == o.namespace_annotation &&
           listing.short_text == o.listing.short_text && listing.available == o.listing.available &&
           listing.help_topic == o.listing.help_topic && subs(listing) == subs(o.listing);
  }
};

// What a run whose words reach none of a description's commands needs of it: the root commands
// it adds.
struct AddedListing {
  // Its commands sit beside the built-in ones, so that the built-in tree stands as it is.
  bool beside_built_in = false;
  std::vector<ListedCommand> commands;  // in name order
  // The first words of the names of every operation that gets a command, in byte order: a run
  // below a built-in command of another word needs nothing of the description.
  std::vector<std::string> first_words;

  bool operator==(const AddedListing&) const = default;
};

// The properties of a description file that change whenever its content can have changed: an
// edit in place moves the change time (the modification time can be set back, the change time
// cannot), a file put in its place has another inode.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`; nothing when its properties cannot be read.
std::optional<FileStamp> StatOf(const std::string& path);

// The wall clock as the file system stamps files with it, read before a description is looked at:
// a reading of `clock`, or of the file system's own clock when it is empty.
struct timespec FileClockNow(const fs::FileClock& clock = {});

// Whether a later change of the file can still give the stamp it had when its content was read
// at `read_start`: a change in the same tick of the file system's clock leaves its times as they
// were, so a file changed that recently is checked by its content until it has settled.
bool Settled(const FileStamp& file, const struct timespec& read_start);

// A file that a description refers to, as it was when read.
struct OtherFileStamp {
  std::string path;
  FileStamp file;

  bool operator==(const OtherFileStamp&) const = default;
};

// What the cache is checked against: the description file as it was when read, and every other
// file its conversion read.
struct DescriptionStamp {
  FileStamp file;
  bool settled = false;  // `file` and `others` alone tell whether the description changed since
  std::string hash;      // of the content
  std::vector<OtherFileStamp> others;

  bool operator==(const DescriptionStamp&) const = default;
};

// The operations of one description (their ExternalFilePath not set), the messages of their
// conversion (said by the run that converts it, never kept in the cache) and the listing of its
// commands, once worked out.
struct AddedDescription {
  std::vector<cmd::Operation> operations;
  std::vector<ConversionMessage> messages;
  std::optional<AddedListing> listing;
  // Made by a conversion of this run, not read from a cache (which is not written with it).
  bool converted = false;
  // The files other than the description's own that the conversion read (files it refers to).
  std::vector<std::string> other_files;
  // The stamp of the description as a cache stands for it that a later run trusts by the file's
  // properties alone (settled, and the cache read or written): set by the loading of a run.
  std::optional<DescriptionStamp> trusted_stamp;
};

// The stamps of the other files a conversion read, and whether all of them had settled at
// `read_start` (nothing when one of them cannot be looked at any more).
std::optional<std::vector<OtherFileStamp>> StampOthers(const std::vector<std::string>& paths,
                                                       const struct timespec& read_start, bool& settled);
// Whether every other file a description's conversion read is as it was then.
bool OthersUnchanged(const DescriptionStamp& stamp);

// The hash of a description's content, as the stamp keeps it.
std::string ContentHash(std::string_view content);

// The cache file of the description registered with this path.
std::string CachePath(std::string_view description_path);

// A cache read back: the stamp it was written with, and the records. What placing an operation
// in the command tree reads is read at once; the rest of each record (its texts and options)
// only for a command that is made, through Resolved.
struct CachedDescription {
  DescriptionStamp stamp;
  AddedDescription description;
};

// Where the records of the added descriptions that one command tree places keep their texts and
// lists: the arena of what the run converts, and the caches the run reads, whose records get the
// rest of their fields when a command of theirs is made. The tree keeps it as long as every
// command it makes; each run has its own.
class AddedStorage final : public cmd::Arena {
 public:
  AddedStorage();
  ~AddedStorage();

  // The whole record of an operation read from a cache of this storage, with the rest of its
  // fields read on first need (the same record for every copy); any other operation as it is. A
  // cache found damaged then gives a record whose OptionsError says so, and is removed for the
  // next run to convert its description again.
  const cmd::Operation& Resolved(const cmd::Operation& op);
  // Makes every record whole; false when a record could be had neither from its cache nor from
  // the description (a record whose options cannot be made is whole, its OptionsError says why).
  bool ReadWholeRecords(AddedDescription& description);

  // The caches read into this storage, for their reading.
  struct Caches;
  Caches& caches() { return *caches_; }

 private:
  std::unique_ptr<Caches> caches_;
};

// A registration as the listing index keeps it: the stamp is that of the description its cache
// stands for, settled, so that the file's properties alone tell whether it changed since; the
// cache's own file is kept by its properties too, as the index stands for the caches as they are.
struct IndexedRegistration {
  std::string name;
  std::string path;
  DescriptionStamp stamp;
  std::string cache;     // the cache file's path
  FileStamp cache_file;  // filled in when the index is written

  bool operator==(const IndexedRegistration&) const = default;
};

// A child of the root that the added operations make or change, as the root's listing shows it.
struct IndexedCommand {
  ListedCommand command;
  std::string group;

  bool operator==(const IndexedCommand&) const = default;
};

// What the runs that reach no added command need of all the added descriptions together, kept
// beside their caches in one small file: a run that finds the registry and every description as
// they were reads neither the registry's YAML nor any cache. Runs below a built-in command whose
// word is not `touched` need nothing of them; the root's listing shows `commands` in place of
// the built-in children of those words.
struct ListingIndex {
  std::string registry;  // the bytes of the registry file it was made from
  std::vector<IndexedRegistration> registrations;
  // The words of the root's children that the added operations reach, in byte order.
  std::vector<std::string> touched;
  std::vector<IndexedCommand> commands;  // those that the root has, in name order

  bool operator==(const ListingIndex&) const = default;
};

std::string EncodeListingIndex(const ListingIndex& index);
// Nothing for an index of another program, or one that does not parse.
std::optional<ListingIndex> DecodeListingIndex(std::string_view bytes);
// The index file as it is, when there is one of this program.
std::optional<ListingIndex> ReadListingIndex();
Status WriteListingIndex(const ListingIndex& index);

// The bytes of a cache and their reading. Encoding takes whole records (ReadWholeRecords). Reading
// gives nothing for a cache of another program, registration name or description path, or one
// that does not parse; the records it gives keep their texts in `storage`, and a cache read from
// its file is read from that file (kept open as long as `storage`) for the rest of the records.
// `reconvert` gives the records again from the description, should the rest of a record turn out
// damaged when it is read, with their texts in the arena given (which the reading keeps as long
// as the records it gives).
using Reconvert = std::function<Expected<AddedDescription>(cmd::Arena& arena)>;
std::string EncodeCache(std::string_view name, std::string_view path, const DescriptionStamp& stamp,
                        const AddedDescription& description);
std::optional<CachedDescription> DecodeCache(AddedStorage& storage, std::string bytes, std::string_view name,
                                            std::string_view path, Reconvert reconvert = {});

// The stamp and the listing of the registration's cache, without its records, when there is one
// of this program for it.
std::optional<CachedDescription> ReadCacheListing(std::string_view name, const std::string& path);
// The same from the bytes of a cache.
std::optional<CachedDescription> DecodeCacheListing(std::string_view bytes, std::string_view name,
                                                    std::string_view path);
// The cache of the registration, when there is one of this program for it.
std::optional<CachedDescription> ReadCache(AddedStorage& storage, std::string_view name, const std::string& path,
                                          Reconvert reconvert = {});
Status WriteCache(std::string_view name, const std::string& path, const DescriptionStamp& stamp,
                  const AddedDescription& description);
// Removes the cache of a description path, when there is one, and the listing index, which no
// longer stands for the registry.
void RemoveCache(std::string_view description_path);

}  // namespace kivo::builder
