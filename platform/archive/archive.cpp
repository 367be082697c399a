/*
 * Copies the one regular file of a zip or tar archive to an open file descriptor, with a limit on
 * its size. The libarchive functions are reached through a table of pointers filled on first use,
 * and the table's error text must be checked before a pointer is called. Data is written as it is
 * inflated, and a second entry is looked for only afterwards, so a failed call can leave part or
 * all of the file in the output. Errors carry a kind that tells their causes apart.
 */
#include "platform/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <type_traits>
#include <memory>

#include "platform/console/console.h"

namespace kivo::archive {

namespace {

// libarchive brings a long chain of shared libraries (compression, XML, ICU) whose start-up
// relocations every run would pay; only the update reads archives, so the library is loaded
// when it is first needed.
struct Library {
  // decltype takes the type from the header without using the function, so these members create no
  // link-time need for the library.
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_format_zip) support_zip = nullptr;
  decltype(&::archive_read_support_filter_gzip) support_gzip = nullptr;
  decltype(&::archive_read_support_format_tar) support_tar = nullptr;
  decltype(&::archive_read_open_filename) open_filename = nullptr;
  decltype(&::archive_read_next_header) next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
  decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
  // Empty when every pointer above is set.
  std::string error;
};

const Library& Lib() {
  // Runs once per process, and a failure is kept as well: later calls get the same error without
  // another attempt.
  static const Library lib = [] {
    Library l;
    // The handle is not closed after a successful load, since the pointers are valid only while
    // the library stays loaded. RTLD_NOW makes unresolved symbols fail here rather than at a later
    // call.
    void* h = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      l.error = std::string("could not load libarchive: ") + (e ? e : "unknown error");
      return l;
    }
    bool ok = true;
    auto sym = [&](auto& fn, const char* name) {
      // The parameter is a reference to the pointer, so the reference is stripped to name the type
      // to cast to.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      if (!fn) ok = false;
    };
    sym(l.read_new, "archive_read_new");
    sym(l.read_free, "archive_read_free");
    sym(l.support_zip, "archive_read_support_format_zip");
    sym(l.support_gzip, "archive_read_support_filter_gzip");
    sym(l.support_tar, "archive_read_support_format_tar");
    sym(l.open_filename, "archive_read_open_filename");
    sym(l.next_header, "archive_read_next_header");
    sym(l.read_data, "archive_read_data");
    sym(l.error_string, "archive_error_string");
    sym(l.entry_filetype, "archive_entry_filetype");
    sym(l.entry_size, "archive_entry_size");
    sym(l.entry_size_is_set, "archive_entry_size_is_set");
    if (!ok) l.error = "could not load libarchive: a function is missing";
    return l;
  }();
  return lib;
}

struct Closer {
  // Runs on every return of CopySingleFile once the reader exists; unique_ptr skips it for null.
  void operator()(struct archive* a) const { Lib().read_free(a); }
};

Error ReadError(struct archive* a, std::string_view what) {
  const char* text = Lib().error_string(a);
  // The text belongs to the reader, so it is copied into the error before the reader is freed.
  return Error::Kind(std::string(what) + ": " + (text ? text : "unknown error"), std::string(kReadError));
}

// One write may take less than asked: if 40000 of 65536 bytes are taken, the loop goes on with the
// other 25536.
Status WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno and makes no progress, so it is reported as EIO instead of being
    // tried again.
    if (w <= 0)
      return std::unexpected(Error::Kind(console::ErrnoText(w < 0 ? errno : EIO), std::string(kWriteError)));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

Expected<uint64_t> CopySingleFile(const std::string& path, Format format, uint64_t max_bytes, int out_fd) {
  const Library& lib = Lib();
  if (!lib.error.empty()) return std::unexpected(Error::Kind(lib.error, std::string(kReadError)));
  std::unique_ptr<struct archive, Closer> a(lib.read_new());
  if (!a) return std::unexpected(Error::Kind("out of memory", std::string(kReadError)));
  if (format == Format::kZip) {
    lib.support_zip(a.get());
  } else {
    lib.support_gzip(a.get());
    lib.support_tar(a.get());
  }
  if (lib.open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) {
    return std::unexpected(ReadError(a.get(), "could not open archive"));
  }
  struct archive_entry* entry = nullptr;
  int r = lib.next_header(a.get(), &entry);
  if (r == ARCHIVE_EOF)
    return std::unexpected(Error::Kind("archive holds no entry", std::string(kEntryCountError)));
  // ARCHIVE_WARN still delivers a usable entry.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
    return std::unexpected(ReadError(a.get(), "could not read archive"));
  // Directories and links are refused too, so a tar that lists a folder before its file fails
  // here.
  if (lib.entry_filetype(entry) != AE_IFREG) {
    return std::unexpected(Error::Kind("archive entry is not a regular file", std::string(kNotRegularError)));
  }
  // Refuses early, before anything is written, when the header gives a size; some entries give
  // none.
  if (lib.entry_size_is_set(entry) && lib.entry_size(entry) > static_cast<la_int64_t>(max_bytes)) {
    return std::unexpected(Error::Kind("archive entry is too large", std::string(kTooLargeError)));
  }
  uint64_t total = 0;
  char buf[65536];
  for (;;) {
    la_ssize_t n = lib.read_data(a.get(), buf, sizeof buf);
    if (n < 0) return std::unexpected(ReadError(a.get(), "could not read archive entry"));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Sizes in headers can lie; the limit holds for what is actually inflated.
    if (total > max_bytes)
      return std::unexpected(Error::Kind("archive entry is too large", std::string(kTooLargeError)));
    if (auto s = WriteAll(out_fd, buf, static_cast<size_t>(n)); !s) return std::unexpected(s.error());
  }
  // Only a clean end of the archive proves that the entry was the sole one; a damaged header here
  // is an error, although the file has been written.
  r = lib.next_header(a.get(), &entry);
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
    return std::unexpected(Error::Kind("archive holds more than one entry", std::string(kEntryCountError)));
  }
  if (r != ARCHIVE_EOF) return std::unexpected(ReadError(a.get(), "could not read archive"));
  return total;
}

}  // namespace kivo::archive
