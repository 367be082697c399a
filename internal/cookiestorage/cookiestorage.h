// Login cookies kept per server in the configuration folder, ".cookiestore/.cookiestore-<host>"
// (with "_<port>" when the server URL names one).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cookies/cookies.h"
#include "platform/errors/error.h"
#include "platform/url/url.h"

namespace kivo::cookiestorage {

inline constexpr std::string_view kCookieFolder = ".cookiestore";

// ".cookiestore-myhost" or ".cookiestore-myhost_4242".
std::string CookieFileName(const url::URL& server);

class Store {
 public:
  explicit Store(url::URL server) : cookie_url_(std::move(server)) {}

  // A fresh jar holding the stored cookies as host cookies of the server; no file is no
  // cookies. A file that cannot be decoded is an error.
  Expected<std::shared_ptr<cookies::Jar>> ReadCookieJarFromDisk();
  // Stores the jar's cookies for the server when they differ from those read, keeping only the
  // new value of a cookie the server replaced. Failures are logged as warnings.
  void SaveCookieJarToDisk(const cookies::Jar& jar);
  // The cookies read from disk in this run.
  const std::vector<cookies::Cookie>& Cookies() const { return last_read_cookies_; }
  // The path of the server's cookie file.
  std::string FilePath() const;
  const url::URL& cookie_url() const { return cookie_url_; }

 private:
  Status Write(const std::vector<cookies::Cookie>& list) const;
  url::URL cookie_url_;
  std::vector<cookies::Cookie> last_read_cookies_;
};

// A store for the server URL text (an unparsable text gives a store of an empty URL, whose file
// is ".cookiestore-").
Store CreateStore(std::string_view server_url);

// The file form of a cookie list, and back.
std::string EncodeCookies(const std::vector<cookies::Cookie>& list);
Expected<std::vector<cookies::Cookie>> DecodeCookies(std::string_view text);

}  // namespace kivo::cookiestorage
