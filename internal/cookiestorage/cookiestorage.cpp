#include "internal/cookiestorage/cookiestorage.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/envutil/envutil.h"
#include "internal/envutil/logging.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::cookiestorage {

std::string CookieFileName(const url::URL& server) {
  std::string name = ".cookiestore-" + server.Hostname();
  if (std::string port = server.Port(); !port.empty()) name += "_" + port;
  return name;
}

Store CreateStore(std::string_view server_url) {
  auto u = url::Parse(server_url);
  return Store(u ? *u : url::URL{});
}

std::string Store::FilePath() const {
  return envutil::GetFilePath(std::string(kCookieFolder) + "/" + CookieFileName(cookie_url_));
}

std::string EncodeCookies(const std::vector<cookies::Cookie>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& c : list) out.push_back({{"name", c.name}, {"value", c.value}, {"quoted", c.quoted}});
  return out.dump() + "\n";
}

Expected<std::vector<cookies::Cookie>> DecodeCookies(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return errors::Fail("cookie file is not a list of cookies");
  std::vector<cookies::Cookie> out;
  for (const auto& e : doc) {
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string() ||
        (e.contains("value") && !e["value"].is_string()) ||
        (e.contains("quoted") && !e["quoted"].is_boolean())) {
      return errors::Fail("cookie file holds an entry that is not a cookie");
    }
    cookies::Cookie c;
    c.name = e["name"].get<std::string>();
    c.value = e.value("value", "");
    c.quoted = e.value("quoted", false);
    out.push_back(std::move(c));
  }
  return out;
}

Expected<std::shared_ptr<cookies::Jar>> Store::ReadCookieJarFromDisk() {
  auto jar = std::make_shared<cookies::Jar>();
  last_read_cookies_.clear();
  std::string name = std::string(kCookieFolder) + "/" + CookieFileName(cookie_url_);
  auto text = envutil::ReadConfigFile(name);
  if (!text) return jar;  // no file (or none readable): no cookies
  auto list = DecodeCookies(*text);
  if (!list) {
    return errors::Fail(Error::Wrap(
        gofmt::Sprintf("could not read cookies from '%s': %s", FilePath(), list.error().message()),
        list.error()));
  }
  last_read_cookies_ = *list;
  jar->SetCookies(cookie_url_, *list);
  return jar;
}

Status Store::Write(const std::vector<cookies::Cookie>& list) const {
  return envutil::WritePrivateFile(FilePath(), EncodeCookies(list));
}

namespace {

bool SameCookies(const std::vector<cookies::Cookie>& a, const std::vector<cookies::Cookie>& b) {
  bool same = a.size() == b.size();
  for (size_t i = 0; same && i < a.size(); ++i) same = a[i].String() == b[i].String();
  return same;
}

// What changed from `read` to `kept`, made to `now`: names read and no longer kept are removed,
// and kept cookies that were not read as they are replace those of their name (or come last).
std::vector<cookies::Cookie> Rebase(std::vector<cookies::Cookie> now, const std::vector<cookies::Cookie>& read,
                                    const std::vector<cookies::Cookie>& kept) {
  auto named = [](const std::vector<cookies::Cookie>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const cookies::Cookie& c) { return c.name == name; });
  };
  for (const auto& r : read) {
    if (named(kept, r.name)) continue;
    std::erase_if(now, [&](const cookies::Cookie& c) { return c.name == r.name && c.value == r.value; });
  }
  for (const auto& k : kept) {
    bool was_read = std::any_of(read.begin(), read.end(),
                                [&](const cookies::Cookie& r) { return r.String() == k.String(); });
    if (was_read) continue;
    std::vector<cookies::Cookie> next;
    bool placed = false;
    for (auto& c : now) {
      if (c.name != k.name) {
        next.push_back(std::move(c));
      } else if (!placed) {
        next.push_back(k);
        placed = true;
      }
    }
    if (!placed) next.push_back(k);
    now = std::move(next);
  }
  return now;
}

}  // namespace

void Store::SaveCookieJarToDisk(const cookies::Jar& jar) {
  std::vector<cookies::Cookie> current = jar.Cookies(cookie_url_);
  std::map<std::string, int> count;
  for (const auto& c : current) ++count[c.name];
  std::vector<cookies::Cookie> kept;
  for (const auto& c : current) {
    bool was_read = false;
    for (const auto& r : last_read_cookies_) was_read = was_read || (r.name == c.name && r.value == c.value);
    if (count[c.name] > 1 && was_read) {
      --count[c.name];
      continue;
    }
    kept.push_back(c);
  }
  if (SameCookies(kept, last_read_cookies_)) return;
  // Under the file's lock the run's own change (the cookies it dropped, and those it got or
  // changed) is made to what the file holds now, so that another run's cookies saved since this
  // one read the file are kept.
  auto st = [&]() -> Status {
    auto lock = envutil::LockPrivateFile(FilePath());
    if (!lock) return std::unexpected(lock.error());
    std::vector<cookies::Cookie> now;
    if (auto text = envutil::ReadConfigFile(std::string(kCookieFolder) + "/" + CookieFileName(cookie_url_))) {
      // One that cannot be decoded is replaced, as it would have been without the lock.
      now = DecodeCookies(*text).value_or(last_read_cookies_);
    }
    return Write(SameCookies(now, last_read_cookies_) ? kept : Rebase(now, last_read_cookies_, kept));
  }();
  if (!st) {
    envutil::logging::Warn(gofmt::Sprintf("Could not save lastReadCookies, %v", st.error()));
  }
}

}  // namespace kivo::cookiestorage
