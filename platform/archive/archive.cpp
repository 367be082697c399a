#include "platform/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/console/console.h"

namespace kivo::archive {

namespace {

struct Closer {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

Error ReadError(struct archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return Error::Kind(std::string(what) + ": " + (text ? text : "unknown error"), std::string(kReadError));
}

Status WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      return std::unexpected(Error::Kind(console::ErrnoText(w < 0 ? errno : EIO), std::string(kWriteError)));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

Expected<uint64_t> CopySingleFile(const std::string& path, Format format, uint64_t max_bytes, int out_fd) {
  std::unique_ptr<struct archive, Closer> a(archive_read_new());
  if (!a) return std::unexpected(Error::Kind("out of memory", std::string(kReadError)));
  if (format == Format::kZip) {
    archive_read_support_format_zip(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) {
    return std::unexpected(ReadError(a.get(), "could not open archive"));
  }
  struct archive_entry* entry = nullptr;
  int r = archive_read_next_header(a.get(), &entry);
  if (r == ARCHIVE_EOF)
    return std::unexpected(Error::Kind("archive holds no entry", std::string(kEntryCountError)));
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
    return std::unexpected(ReadError(a.get(), "could not read archive"));
  if (archive_entry_filetype(entry) != AE_IFREG) {
    return std::unexpected(Error::Kind("archive entry is not a regular file", std::string(kNotRegularError)));
  }
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(max_bytes)) {
    return std::unexpected(Error::Kind("archive entry is too large", std::string(kTooLargeError)));
  }
  uint64_t total = 0;
  char buf[65536];
  for (;;) {
    la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
    if (n < 0) return std::unexpected(ReadError(a.get(), "could not read archive entry"));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Sizes in headers can lie; the limit holds for what is actually inflated.
    if (total > max_bytes)
      return std::unexpected(Error::Kind("archive entry is too large", std::string(kTooLargeError)));
    if (auto s = WriteAll(out_fd, buf, static_cast<size_t>(n)); !s) return std::unexpected(s.error());
  }
  r = archive_read_next_header(a.get(), &entry);
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
    return std::unexpected(Error::Kind("archive holds more than one entry", std::string(kEntryCountError)));
  }
  if (r != ARCHIVE_EOF) return std::unexpected(ReadError(a.get(), "could not read archive"));
  return total;
}

}  // namespace kivo::archive
