#include "internal/cmdutil/release.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/envutil/envutil.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/fs/file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/semver/semver.h"

namespace kivo::cmdutil {

namespace {

constexpr size_t kMaxReleaseListBytes = 8u << 20;

// Cancels a request when its time is up, so that a service that stops answering in the middle
// of a body cannot hold the command.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : token_(std::make_shared<http::CancelToken>()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) token_->Cancel();
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  const std::shared_ptr<http::CancelToken>& token() const { return token_; }
  bool fired() const { return token_->cancelled(); }

 private:
  std::shared_ptr<http::CancelToken> token_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Redirects may move to another host of the service, never from https to http.
Expected<bool> NoDowngrade(const http::Request& next, const std::vector<http::Request>& via) {
  if (!via.empty() && via.front().url.scheme == "https" && next.url.scheme != "https") {
    return std::unexpected(Error("refusing a redirect from https to " + next.url.scheme));
  }
  return true;
}

std::string Seconds(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + "s" : std::to_string(d.count()) + "ms";
}

struct Fetch {
  std::shared_ptr<http::Client> client;
  std::unique_ptr<Deadline> deadline;
  std::unique_ptr<http::Response> response;
  std::string what;  // "the release list", ...
  std::string address;
  std::chrono::milliseconds limit{0};

  // A time-out (ours or one of the client's own steps) says so and names what was fetched,
  // instead of the bare "context canceled" of the cancelled request.
  Error Explain(const Error& e) const {
    if ((deadline && deadline->fired()) || http::KindOf(e) == http::kTimeoutError) {
      return Error::Wrap(gofmt::Sprintf("timed out after %s fetching %s from %s", Seconds(limit), what, address),
                         e);
    }
    return e;
  }
};

Expected<Fetch> Get(const ReleaseService& service, std::string_view version, std::string what,
                    const std::string& address, std::chrono::milliseconds limit, std::string_view accept) {
  auto u = url::Parse(address);
  if (!u) return std::unexpected(u.error());
  http::Options options;
  options.tls = service.tls;
  options.dial_timeout = std::min<std::chrono::milliseconds>(options.dial_timeout, limit);
  options.tls_handshake_timeout = std::min<std::chrono::milliseconds>(options.tls_handshake_timeout, limit);
  options.response_header_timeout = limit;
  auto client = http::Client::Create(options);
  if (!client) return std::unexpected(client.error());
  Fetch f;
  f.client = *client;
  f.deadline = std::make_unique<Deadline>(limit);
  f.what = std::move(what);
  f.address = address;
  f.limit = limit;
  http::Request req;
  req.method = "GET";
  req.url = *u;
  if (!accept.empty()) req.headers.Set("Accept", std::string(accept));
  // The release service refuses requests that do not name their client.
  req.headers.Set("User-Agent", "kivo-cli/" + std::string(version));
  http::CallOptions call;
  call.cancel = f.deadline->token();
  auto resp = f.client->Follow(req, &NoDowngrade, call);
  if (!resp) return std::unexpected(f.Explain(resp.error()));
  f.response = std::move(*resp);
  return f;
}

// Reads a body up to max bytes; more is an error.
Expected<std::string> ReadBounded(http::Reader& r, size_t max) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > max)
      return std::unexpected(Error(gofmt::Sprintf("answer larger than %d bytes", max)));
    out.append(buf, *n);
  }
}

// The download's stream; owns its client, its response and its deadline.
class DownloadReader : public http::Reader {
 public:
  explicit DownloadReader(Fetch f) : f_(std::move(f)) {}
  Expected<size_t> Read(char* buf, size_t n) override {
    auto got = f_.response->Read(buf, n);
    if (!got) return std::unexpected(f_.Explain(got.error()));
    return got;
  }

 private:
  Fetch f_;
};

}  // namespace

std::string ReleaseService::RepositoryURL() const { return web_base + "/" + owner + "/" + repo; }
std::string ReleaseService::ChangelogURL() const { return RepositoryURL() + "/releases"; }

const ReleaseService& DefaultReleaseService() {
  // The one place that says where releases come from.
  static const ReleaseService service{
      .api_base = "https://api.github.com/",
      .owner = "kivo-cloud",
      .repo = "kivo-cli",
      .web_base = "https://github.com",
      .tls = {},
  };
  return service;
}

Expected<std::vector<Release>> DecodeReleases(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(Error("could not decode the release list: invalid JSON"));
  if (!doc.is_array()) {
    return std::unexpected(
        Error(std::string("could not decode the release list: expected an array, got ") + doc.type_name()));
  }
  std::vector<Release> out;
  for (const auto& e : doc) {
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!e.is_object()) {
      return std::unexpected(
          Error(std::string("could not decode the release list: an entry is ") + e.type_name()));
    }
    Release r;
    auto field = [&](const char* key, auto& target, bool (nlohmann::json::*is)() const noexcept) -> Status {
      auto it = e.find(key);
      if (it == e.end() || it->is_null()) return {};
      if (!((*it).*is)()) {
        return std::unexpected(
            Error(std::string("could not decode the release list: \"") + key + "\" is " + it->type_name()));
      }
      it->get_to(target);
      return {};
    };
    if (auto s = field("tag_name", r.Version, &nlohmann::json::is_string); !s)
      return std::unexpected(s.error());
    if (auto s = field("draft", r.Draft, &nlohmann::json::is_boolean); !s) return std::unexpected(s.error());
    if (auto s = field("prerelease", r.Prerelease, &nlohmann::json::is_boolean); !s) {
      return std::unexpected(s.error());
    }
    out.push_back(std::move(r));
  }
  return out;
}

Expected<std::vector<Release>> Client::GetReleases() {
  std::string address = service_.api_base + "repos/" + service_.owner + "/" + service_.repo + "/releases";
  auto f = Get(service_, version_, "the release list", address, service_.list_timeout,
               "application/vnd.github.v3+json");
  if (!f) return std::unexpected(f.error());
  // The body is decoded whatever the status: an error document is not an array and fails there.
  auto body = ReadBounded(*f->response->body, kMaxReleaseListBytes);
  if (!body) return std::unexpected(f->Explain(body.error()));
  return DecodeReleases(*body);
}

Expected<std::unique_ptr<http::Reader>> DownloadClient::DownloadRelease(const std::string& address) {
  auto f = Get(service_, version_, "a release file", address, service_.download_timeout, "");
  if (!f) return std::unexpected(f.error());
  if (f->response->status != 200) {
    return std::unexpected(gofmt::Errorf("could not download %s: %s", address, f->response->Status()));
  }
  return std::make_unique<DownloadReader>(std::move(*f));
}

std::string GetUpdateCheckFilepath() {
  return envutil::UserHomeDir() + "/" + std::string(envutil::kConfigFolderName) +
         "/.last_software_update_check";
}

namespace {

// Removes a timestamp that cannot be used, so that the check runs and writes a fresh one; under
// the stamp's lock, and only while it still holds what was read, so that a stamp another run has
// just written in its place stays.
bool RemoveBrokenTimestamp(const std::string& path, const std::optional<std::string>& seen) {
  auto lock = envutil::LockPrivateFile(path, fs::FolderOf(path), /*secret=*/false);
  if (!lock) return false;
  auto now = fs::ReadRegularFile(path, 4096);
  if (!now && now.error().kind() == "not-exist") return true;
  if (now.has_value() != seen.has_value() || (now && *now != *seen)) return true;
  return std::remove(path.c_str()) == 0;
}

}  // namespace

Expected<bool> IsVersionCheckAllowed() {
  if (const char* skip = std::getenv("KIVO_CLI_SKIP_UPDATE_CHECK");
      skip && std::string_view(skip) == "true") {
    return false;
  }
  std::string path = GetUpdateCheckFilepath();
  if (auto info = fs::Info(path); !info) {
    if (info.error() == ENOENT) return true;
    return std::unexpected(console::OsError("stat", path, info.error()));
  }
  // No timestamp is longer than this: a larger file is broken like any other unreadable one,
  // and so is a FIFO or a device in its place, which the bounded reader refuses without waiting.
  auto read = fs::ReadRegularFile(path, 4096);
  bool read_ok = read.has_value();
  std::string content = read_ok ? std::move(*read) : std::string();
  if (!read_ok) {
    if (RemoveBrokenTimestamp(path, std::nullopt)) return true;
    return std::unexpected(
        gofmt::Errorf("%w: can't read/write to update log file: \"%s\". Please remove it manually",
                      Error("permission denied"), path));
  }
  std::string text(ascii::Trim(content, " \n\r"));
  long long stored = 0;
  bool parsed = !text.empty();
  if (parsed) {
    errno = 0;
    char* end = nullptr;
    stored = std::strtoll(text.c_str(), &end, 10);
    parsed = errno == 0 && end && *end == '\0' && !std::isspace(static_cast<unsigned char>(text[0]));
  }
  if (!parsed) {
    if (RemoveBrokenTimestamp(path, content)) return true;
    return std::unexpected(
        gofmt::Errorf("can't read/write to update log file: %q. Please remove it manually", path));
  }
  long long now = static_cast<long long>(std::time(nullptr));
  // Overflow of a hostile number must not wrap into "allowed".
  if (stored > now) return false;
  return stored + 86400 < now;
}

Status writeTimestampToFilepath(const std::string& path) {
  // On a fresh machine the configuration folder does not exist yet; it is made as every writer
  // of the folder makes it.
  auto lock = envutil::LockPrivateFile(path, fs::FolderOf(path), /*secret=*/false);
  if (!lock) return std::unexpected(lock.error());
  return envutil::WritePrivateFile(path, std::to_string(static_cast<long long>(std::time(nullptr))),
                                   fs::FolderOf(path), /*secret=*/false);
}

Expected<std::string> getLatestValidVersionName(const std::vector<Release>& releases) {
  for (const auto& r : releases) {
    if (r.Draft || r.Prerelease) continue;
    if (semver::IsValid(r.Version)) return r.Version;
  }
  return std::unexpected(Error("there are no valid version tags"));
}

Expected<std::string> GetLatestValidVersionName(ReleasesGetter& getter) {
  auto releases = getter.GetReleases();
  if (!releases) return std::unexpected(releases.error());
  if (auto s = writeTimestampToFilepath(GetUpdateCheckFilepath()); !s) return std::unexpected(s.error());
  return getLatestValidVersionName(*releases);
}

std::string VersionWithV(std::string_view version) {
  if (!version.empty() && version[0] == 'v') return std::string(version);
  return "v" + std::string(version);
}

}  // namespace kivo::cmdutil
