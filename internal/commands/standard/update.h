// Self-update: the newest release's archive for the running system is downloaded, its one
// executable extracted and checked against the release's SHA-256 checksums, then put in place
// of the running program by a rename in the program's own folder, so that an interrupted update
// leaves the old program whole.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/cmdutil/release.h"
#include "platform/errors/error.h"
#include "platform/http/http.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::standard {

// The running executable's path with every symbolic link resolved.
using ExecutableFinder = std::function<Expected<std::string>()>;
Expected<std::string> FindExecutable();

// "Linux", "Darwin" or "Windows": the system this build runs on.
std::string_view CurrentOS();
// "kivo-Linux-x86_64.tar.gz", "kivo-Windows-x86_64.zip", ...; the os name capitalised.
// Fails with "unsupported os: %s".
Expected<std::string> AssetName(std::string_view os);
// <repository>/releases/download/<tag>/<asset name>
Expected<std::string> GetDownloadUrl(
    std::string_view tag, std::string_view os,
    const cmdutil::ReleaseService& service = cmdutil::DefaultReleaseService());
// The checksums file published with every release: lines "<sha256 hex>  <name>", where the
// name of an executable is its asset's name without the archive extension
// ("kivo-Linux-x86_64").
inline constexpr std::string_view kChecksumsAsset = "checksums.txt";
// The checksum listed for name, or an error when the file has none.
Expected<std::string> FindChecksum(std::string_view checksums, std::string_view name);

// Upper bound of a release archive and of the executable in it.
inline constexpr uint64_t kMaxReleaseBytes = 256ull << 20;

struct UpdateResult {
  bool updated = false;
  std::string tag;
};
// Replaces the executable that find names with the release tag's one. For an installation
// made by the Chocolatey package manager nothing happens and no error is returned.
Expected<UpdateResult> Update(const std::string& tag, cmdutil::ReleaseDownloader& downloader,
                              const ExecutableFinder& find, std::string_view os = CurrentOS(),
                              const cmdutil::ReleaseService& service = cmdutil::DefaultReleaseService());

// "update" as an options record and a run function.
struct UpdateOptions {
  std::string build_version;
  cmdutil::ReleasesGetter* getter = nullptr;
  cmdutil::ReleaseDownloader* downloader = nullptr;
  ExecutableFinder find = &FindExecutable;
  std::string os = std::string(CurrentOS());
  const cmdutil::ReleaseService* service = &cmdutil::DefaultReleaseService();
};

// The whole update command: the newest tag from the getter, compared with the build's version,
// and the update when it is newer.
Status RunUpdate(const UpdateOptions& options);

// The command with the run it hands its record to (standard.h makes it with RunUpdate); a test
// hands in its own run to look at the record.
std::unique_ptr<cli::Command> CreateUpdateCommand(std::function<Status(const UpdateOptions&)> run);

// The batch script of a Windows update, which waits for the program to end and then moves the
// new executable over it. Apostrophes and percent signs in the paths are doubled, so that a path
// cannot end the quoted text or expand a variable.
std::string UpdateScript(int pid, std::string_view new_path, std::string_view exe_path,
                         std::string_view bat_path);

}  // namespace kivo::standard
