// What an added API description converts into, kept in the configuration folder so that later
// runs need not read and convert the description again: the operation records and the messages
// the conversion gave, checked against the description (size, modification time and content
// hash), against the registration name and against the program that wrote it. A cache that
// does not match is ignored, never trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generate/cmd/operation.h"
#include "internal/log/log.h"
#include "platform/errors/error.h"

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

// The operations of one description (their ExternalFilePath not set) and the messages of
// their conversion.
struct AddedDescription {
  std::vector<cmd::Operation> operations;
  std::vector<ConversionMessage> messages;
};

// What the cache is checked against: the description file as read.
struct DescriptionStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::string hash;  // of the content

  bool operator==(const DescriptionStamp&) const = default;
};

// The stamp of the description at `path` whose content was just read; nothing when the file's
// properties cannot be read.
std::optional<DescriptionStamp> StampOf(const std::string& path, std::string_view content);

// The cache file of the description registered with this path.
std::string CachePath(std::string_view description_path);

// The bytes of a cache and their reading. Reading gives nothing for anything that does not
// match or does not parse; the records it gives keep their texts in storage that lives as long
// as the process.
std::string EncodeCache(std::string_view name, std::string_view path, const DescriptionStamp& stamp,
                        const AddedDescription& description);
std::optional<AddedDescription> DecodeCache(std::string bytes, std::string_view name, std::string_view path,
                                            const DescriptionStamp& stamp);

// The cache of the registration, when there is one that matches.
std::optional<AddedDescription> ReadCache(std::string_view name, const std::string& path,
                                          const DescriptionStamp& stamp);
Status WriteCache(std::string_view name, const std::string& path, const DescriptionStamp& stamp,
                  const AddedDescription& description);
// Removes the cache of a description path, when there is one.
void RemoveCache(std::string_view description_path);

}  // namespace kivo::builder
