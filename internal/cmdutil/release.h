// Releases of the program: the release list of the code-hosting service, the daily check's
// timestamp file, the downloads of a release's assets and the address of the service, which
// is fixed in the program.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/http.h"
#include "platform/tls/tls.h"

namespace kivo::cmdutil {

// Where the releases are published. The program has exactly one (DefaultReleaseService) and no
// setting changes it; tests build their own pointing at a loopback server.
struct ReleaseService {
  std::string api_base;  // the service's API, with a final "/"
  std::string owner;
  std::string repo;
  std::string web_base;  // the service's web address, without a final "/"
  tls::Settings tls;     // verified against the system's roots unless a test gives its own
  std::chrono::milliseconds list_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(5)};

  // web_base/owner/repo
  std::string RepositoryURL() const;
  std::string ChangelogURL() const;
};
const ReleaseService& DefaultReleaseService();

struct Release {
  std::string Version;  // "tag_name"
  bool Draft = false;
  bool Prerelease = false;
};

class ReleasesGetter {
 public:
  virtual ~ReleasesGetter() = default;
  virtual Expected<std::vector<Release>> GetReleases() = 0;
};

// Reads the release list of the service over HTTPS, within the service's list time-out. Its
// requests name the program as `version` (the service refuses a request without a User-Agent).
class Client : public ReleasesGetter {
 public:
  explicit Client(std::string version) : service_(DefaultReleaseService()), version_(std::move(version)) {}
  explicit Client(ReleaseService service, std::string version = {})
      : service_(std::move(service)), version_(std::move(version)) {}
  Expected<std::vector<Release>> GetReleases() override;

 private:
  ReleaseService service_;
  std::string version_;
};

// Decodes a release list (a JSON array of entries; other keys are ignored).
Expected<std::vector<Release>> DecodeReleases(std::string_view body);

// ~/.kivo/.last_software_update_check
std::string GetUpdateCheckFilepath();
// Whether the daily check may run now; an error also means no.
Expected<bool> IsVersionCheckAllowed();
// The tag of the newest release; a successful fetch rewrites the timestamp file first.
Expected<std::string> GetLatestValidVersionName(ReleasesGetter& getter);
// The tag of the first release that is neither a draft nor a prerelease and whose tag is a
// valid semantic version.
Expected<std::string> getLatestValidVersionName(const std::vector<Release>& releases);
Status writeTimestampToFilepath(const std::string& path);

// The build version in the "v" form the comparisons use.
std::string VersionWithV(std::string_view version);

// Downloads one asset of a release.
class ReleaseDownloader {
 public:
  virtual ~ReleaseDownloader() = default;
  // The content at url as a stream. A status other than 200 is an error.
  virtual Expected<std::unique_ptr<http::Reader>> DownloadRelease(const std::string& url) = 0;
};

// Its requests name the program as `version`, as the release list's do.
class DownloadClient : public ReleaseDownloader {
 public:
  explicit DownloadClient(std::string version)
      : service_(DefaultReleaseService()), version_(std::move(version)) {}
  explicit DownloadClient(ReleaseService service, std::string version = {})
      : service_(std::move(service)), version_(std::move(version)) {}
  Expected<std::unique_ptr<http::Reader>> DownloadRelease(const std::string& url) override;

 private:
  ReleaseService service_;
  std::string version_;
};

}  // namespace kivo::cmdutil
