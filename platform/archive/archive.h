// Release archives (zip, tar.gz) over libarchive: the content of an archive that must hold
// exactly one regular file. Only the entry's bytes are used, never its name, so an entry named
// "../x" or "/etc/x" cannot place a file anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::archive {

enum class Format { kZip, kTarGz };

// Error kinds.
inline constexpr std::string_view kEntryCountError = "archive.count";  // not exactly one entry
inline constexpr std::string_view kNotRegularError = "archive.type";   // the entry is no regular file
inline constexpr std::string_view kTooLargeError = "archive.size";     // the entry exceeds the limit
inline constexpr std::string_view kReadError = "archive.read";         // not an archive, or damaged
inline constexpr std::string_view kWriteError = "archive.write";       // writing the content failed

// Copies the content of the one entry of the archive at path to the file descriptor out_fd
// and gives the number of bytes copied.
Expected<uint64_t> CopySingleFile(const std::string& path, Format format, uint64_t max_bytes, int out_fd);

}  // namespace kivo::archive
