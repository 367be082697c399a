/*
 * Replaces the program on disk with a newer release when there is one. RunUpdate compares the
 * newest tag with the build's version and calls Update, which stages the new executable beside the
 * current one, checks it against the published checksums and only then commits it. That order is
 * the rule to keep: the old program stays untouched until the digest matches. AssetName ties the
 * steps together, since the download address and the checksum entry are both derived from it.
 * Temporary files belong to objects whose destructors clean up on early returns.
 */
#include "internal/commands/standard/update.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "internal/commands/standard/standard.h"
#include "internal/log/message.h"
#include "internal/services/services.h"
#include "platform/archive/archive.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/semver/semver.h"

namespace kivo::standard {

namespace {

// 1u << 20 is 1,048,576 bytes. Update stops with an error before it holds more than this of the
// checksums file.
constexpr size_t kMaxChecksumsBytes = 1u << 20;

// A file made with mkstemp that is removed when it goes.
class OwnedFile {
 public:
  static Expected<OwnedFile> Create(const std::string& folder, const std::string& prefix) {
    std::string pattern = folder + "/" + prefix + "XXXXXX";
    OwnedFile f;
    f.fd_ = fs::RemoveOnSignal::MakeTemp(pattern, f.guard_);
    if (f.fd_ < 0) return std::unexpected(console::OsError("open", pattern, errno));
    // The path is set only after the file was made, so a failed Create leaves the destructor
    // nothing to remove.
    f.path_ = pattern;
    return f;
  }
  // The source must give up both descriptor and path, or its destructor would close and delete the
  // file that the new owner is using. The path is cleared by hand because a moved-from string has
  // no promised content.
  OwnedFile(OwnedFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), guard_(std::move(o.guard_)) {
    o.fd_ = -1;
    o.path_.clear();
  }
  OwnedFile& operator=(OwnedFile&&) = delete;
  ~OwnedFile() {
    // A file still open here is on its way out after a failure and is removed below, so its
    // close has nothing to report.
    if (fd_ >= 0) (void)fs::Close(fd_);
    // guard_ is a member and so is destroyed after this body, which keeps the removal on a signal
    // in force until the file is gone.
    if (!path_.empty()) (void)fs::Remove(path_);
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The descriptor is forgotten even when closing fails, so the destructor can't close that number
  // again after it was given to another file. A second call succeeds and does nothing. The path
  // stays set, since the file still has to be removed.
  Status Close() {
    if (fd_ < 0) return {};
    fs::SysResult<void> closed = fs::Close(fd_);
    fd_ = -1;
    if (!closed) return std::unexpected(console::OsError("close", path_, closed.error()));
    return {};
  }

 private:
  OwnedFile() = default;
  std::string path_;
  int fd_ = -1;
  // An interrupted update removes the file as a failed one does.
  std::unique_ptr<fs::RemoveOnSignal> guard_;
};

// One write may take only part of the data, so the loop moves on by what was accepted. An
// interrupted call is tried again, and a write of zero bytes is reported as EIO because it would
// otherwise repeat forever.
Status WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    fs::SysResult<size_t> w = fs::Write(fd, data, n);
    if (!w && w.error() == EINTR) continue;
    if (!w || *w == 0) return std::unexpected(console::OsError("write", path, !w ? w.error() : EIO));
    data += *w;
    n -= *w;
  }
  return {};
}

// "linux" and "LINUX" both become "Linux", so callers may spell the system in any case.
std::string Capitalised(std::string_view s) {
  std::string out = ascii::Lower(s);
  if (!out.empty()) out[0] = ascii::ToUpper(out[0]);
  return out;
}

std::string_view ArchiveExtension(std::string_view os) {
  return Capitalised(os) == "Windows" ? "zip" : "tar.gz";
}

// Loads the file into memory, with the size limit that also applies to extraction, and hashes it
// in one go.
Expected<std::string> Sha256OfFile(const std::string& path) {
  auto data = fs::ReadRegularFile(path, kMaxReleaseBytes);
  if (!data) return std::unexpected(data.error());
  return crypto::Sha256Hex(*data);
}

// Prepares a path for a single-quoted PowerShell string inside a batch file: a lone quote would
// end the string and a lone percent sign would start a batch variable. "it's 5%" becomes "it''s
// 5%%".
std::string DoubleChars(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\'' || c == '%') out.push_back(c);
    out.push_back(c);
  }
  return out;
}

}  // namespace

Expected<std::string> FindExecutable() {
  std::error_code ec;
  // canonical follows links, so an update replaces the program file itself and not a link that
  // leads to it.
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error("could not find the running executable: " + ec.message()));
  return p.string();
}

std::string_view CurrentOS() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Darwin";
#else
  return "Linux";
#endif
}

// "linux" gives "kivo-Linux-x86_64.tar.gz" and "windows" gives "kivo-Windows-x86_64.zip"; another
// system such as "freebsd" is an error. Update cuts the extension off this name to find the
// checksum entry, so a change to the format affects both uses.
Expected<std::string> AssetName(std::string_view os) {
  std::string name = Capitalised(os);
  if (name != "Darwin" && name != "Linux" && name != "Windows") {
    return std::unexpected(gofmt::Errorf("unsupported os: %s", std::string(os)));
  }
  return gofmt::Sprintf("kivo-%s-x86_64.%s", name, std::string(ArchiveExtension(name)));
}

// The tag goes into the address as given, so it has to be spelled as the release is, a leading "v"
// included.
Expected<std::string> GetDownloadUrl(std::string_view tag, std::string_view os,
                                     const cmdutil::ReleaseService& service) {
  auto asset = AssetName(os);
  if (!asset) return std::unexpected(asset.error());
  return service.RepositoryURL() + "/releases/download/" + std::string(tag) + "/" + *asset;
}

// Expects lines of a digest, one or more blanks and a file name. The name must match exactly, and
// the first line that matches decides: when its digest is malformed, that is an error and no later
// line is tried.
Expected<std::string> FindChecksum(std::string_view checksums, std::string_view name) {
  size_t pos = 0;
  while (pos < checksums.size()) {
    size_t end = checksums.find('\n', pos);
    std::string_view line =
        checksums.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? checksums.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t blank = line.find(' ');
    // Empty lines and lines without a blank can't hold a digest and a name, so they are passed
    // over.
    if (blank == std::string_view::npos) continue;
    std::string_view hash = line.substr(0, blank);
    std::string_view file = line.substr(blank);
    while (!file.empty() && file.front() == ' ') file.remove_prefix(1);
    if (!file.empty() && file.front() == '*') file.remove_prefix(1);  // the binary-mode mark
    if (file != name) continue;
    std::string lower = ascii::Lower(hash);
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. It was lowered first, so upper-case
    // digits in the file are accepted as well.
    if (lower.size() != 64 || lower.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return std::unexpected(gofmt::Errorf("malformed checksum for %s", std::string(name)));
    }
    return lower;
  }
  return std::unexpected(
      gofmt::Errorf("no checksum for %s in %s", std::string(name), std::string(kChecksumsAsset)));
}

namespace {

// Copies the downloaded archive into a temporary file (removed on every way out, a signal
// included) and the one executable in it into out_fd.
Status ExtractInto(http::Reader& stream, std::string_view os, int out_fd) {
  auto archive_file = OwnedFile::Create(console::TempFolder(), "kivo-temp-zip");
  if (!archive_file) return std::unexpected(archive_file.error());
  uint64_t total = 0;
  char buf[65536];
  for (;;) {
    auto n = stream.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    total += *n;
    // The limit is checked before the chunk is written, so the temporary file never grows past
    // kMaxReleaseBytes.
    if (total > kMaxReleaseBytes) {
      return std::unexpected(gofmt::Errorf("the release archive is larger than %d bytes", kMaxReleaseBytes));
    }
    if (auto s = WriteAll(archive_file->fd(), buf, *n, archive_file->path()); !s)
      return std::unexpected(s.error());
  }
  // The archive is read again by its path below, so it is closed first, and an error that only
  // shows at closing stops the update here.
  if (auto s = archive_file->Close(); !s) return std::unexpected(s.error());

  std::string ext(ArchiveExtension(os));
  // The limit is passed again for the unpacked side, because a small archive can expand to far
  // more than its own size.
  auto copied = archive::CopySingleFile(archive_file->path(),
                                        ext == "zip" ? archive::Format::kZip : archive::Format::kTarGz,
                                        kMaxReleaseBytes, out_fd);
  if (!copied) {
    if (copied.error().kind() == archive::kEntryCountError) {
      return std::unexpected(gofmt::Errorf("expected a single file in %s file", ext));
    }
    return std::unexpected(copied.error());
  }
  return {};
}

}  // namespace

// The steps depend on their order: wait for the process pid to end, since Windows won't replace a
// running executable, then move the new file over the old one, and last remove the script itself.
std::string UpdateScript(int pid, std::string_view new_path, std::string_view exe_path,
                         std::string_view bat_path) {
  return gofmt::Sprintf(
      "echo off\npowershell -Command \"Wait-Process -Id %d\"\npowershell -Command \"Move-Item -Path '%s' "
      "-Destination '%s' -Force\"\npowershell -Command \"Remove-Item -Path '%s'\"\n",
      pid, DoubleChars(new_path), DoubleChars(exe_path), DoubleChars(bat_path));
}

Expected<UpdateResult> Update(const std::string& tag, cmdutil::ReleaseDownloader& downloader,
                              const ExecutableFinder& find, std::string_view os,
                              const cmdutil::ReleaseService& service) {
  auto exe = find();
  if (!exe) return std::unexpected(exe.error());
  // A copy under a Chocolatey folder is left to that package manager. This is no error: the result
  // has updated unset, which RunUpdate logs as "Did not update".
  if (exe->find("\\chocolatey") != std::string::npos) {
    log::Error("Unable to update kivo-cli automatically, use 'choco upgrade kivo-cli' instead");
    return UpdateResult{};
  }
  auto st = fs::Info(*exe);
  if (!st) return std::unexpected(console::OsError("stat", *exe, st.error()));
  auto address = GetDownloadUrl(tag, os, service);
  if (!address) return std::unexpected(address.error());
  auto stream = downloader.DownloadRelease(*address);
  if (!stream) return std::unexpected(stream.error());

  // The new executable is staged beside the old one, with its mode, by the one file writer: the
  // final rename then stays on one file system and replaces the program in one step, and an
  // update that fails or is interrupted leaves nothing there.
  auto staged = fs::PendingFile::Create(*exe, {.mode = st->permissions});
  if (!staged) return std::unexpected(staged.error());
  auto extracted = ExtractInto(**stream, os, staged->fd());
  // The archive's stream is released whether or not extraction worked, and before the checksums
  // are requested.
  stream->reset();
  if (!extracted) return std::unexpected(extracted.error());

  // Nothing is installed unless the executable matches the checksum published with the release.
  auto sums_address =
      service.RepositoryURL() + "/releases/download/" + tag + "/" + std::string(kChecksumsAsset);
  auto sums_stream = downloader.DownloadRelease(sums_address);
  if (!sums_stream)
    return std::unexpected(
        Error::Wrap("could not verify the release: " + sums_stream.error().message(), sums_stream.error()));
  std::string sums;
  char buf[16384];
  for (;;) {
    auto n = (*sums_stream)->Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (sums.size() + *n > kMaxChecksumsBytes)
      return std::unexpected(Error("the checksums file is too large"));
    sums.append(buf, *n);
  }
  auto asset = AssetName(os);
  if (!asset) return std::unexpected(asset.error());
  // The checksum entry is for the unpacked executable, not the archive. "kivo-Linux-x86_64.tar.gz"
  // has 24 characters; taking off 6 for "tar.gz" and 1 for the dot leaves the 17 of
  // "kivo-Linux-x86_64".
  std::string exe_name = asset->substr(0, asset->size() - ArchiveExtension(os).size() - 1);
  auto want = FindChecksum(sums, exe_name);
  if (!want)
    return std::unexpected(
        Error::Wrap("could not verify the release: " + want.error().message(), want.error()));
  // The digest is taken from the staged file on disk, so it covers the bytes that Commit puts in
  // place, with extraction and writing included.
  auto got = Sha256OfFile(staged->temp_path());
  if (!got) return std::unexpected(got.error());
  if (*got != *want) {
    return std::unexpected(
        gofmt::Errorf("checksum mismatch for %s: expected %s, got %s", exe_name, *want, *got));
  }

#if defined(_WIN32)
  // Windows cannot replace a running executable: there the final move is left to a script
  // (UpdateScript) started after the program ends. Builds of this project are POSIX only.
  return std::unexpected(Error("self-update is not available in this build"));
#else
  if (auto s = staged->Commit(); !s) return std::unexpected(s.error());
  return UpdateResult{true, tag};
#endif
}

// A failed lookup is both logged and returned, while having nothing newer counts as success.
Status RunUpdate(const UpdateOptions& options) {
  auto tag = cmdutil::GetLatestValidVersionName(*options.getter);
  if (!tag) {
    log::Infof("Error checking for a new software version: %v", tag.error());
    return std::unexpected(tag.error());
  }
  // VersionWithV brings the build's version into the form of the tags before comparing. Zero or
  // less covers an equal release and an older one, so a build ahead of the newest release is not
  // taken back.
  if (semver::Compare(*tag, cmdutil::VersionWithV(options.build_version)) <= 0) {
    log::Infof("Your current version is: %q, there is no newer version", options.build_version);
    return {};
  }
  log::Info("Running update");
  auto result = Update(*tag, *options.downloader, options.find, options.os, *options.service);
  if (!result) return std::unexpected(result.error());
  if (result->updated) {
    log::Infof("Updated to version: %s", result->tag);
  } else {
    log::Info("Did not update");
  }
  return {};
}

std::unique_ptr<cli::Command> CreateUpdateCommand() { return CreateUpdateCommand(RunUpdate); }

std::unique_ptr<cli::Command> CreateUpdateCommand(std::function<Status(const UpdateOptions&)> run) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "update";
  c->Short = "Update kivo-cli to the latest released version";
  c->Long =
      "Update kivo-cli to the latest released version\n\nPermissions to the directory of the kivo executable "
      "might be needed";
  c->Args = cli::ExactArgs(0);  // "accepts 0 arg(s), received %d"
  c->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments&) -> Status {
    const std::string& version = services::Of(cmd).build.version;
    // The client and the downloader live only as long as this call, and the record holds plain
    // pointers to them, so run must not keep those pointers after it returns. Fields of the record
    // not named below take its own defaults.
    cmdutil::Client client(version);
    cmdutil::DownloadClient downloader(version);
    return run({.build_version = version, .getter = &client, .downloader = &downloader});
  };
  cmdutil::TrimUsageTemplate(*c);
  return c;
}

}  // namespace kivo::standard
