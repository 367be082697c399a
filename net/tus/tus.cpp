/*
 * Sends a regular file in PATCH requests of at most one chunk each and remembers the upload's
 * address for a later run. Upload looks in the store under the file's fingerprint and the base
 * URL; a HEAD on the address found gives the offset to resume from, and otherwise a POST creates
 * the upload, whose address is stored before any data goes. The offset in each PATCH answer
 * decides where the next one begins. The store works on a copy in memory, and its changes reread
 * the file under a lock before writing it back.
 */
#include "net/tus/tus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "internal/envutil/envutil.h"
#include "internal/log/message.h"
#include "platform/errors/kinds.h"
#include "platform/fs/file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/url/url.h"
#include "platform/yaml/yaml.h"

namespace kivo::net::tus {

namespace {

using SysClock = std::chrono::system_clock;

// UTC text with the fraction cut after its last non-zero digit and left out when zero: 120000000
// ns gives ".12". ParseRFC3339 reads this form back when the store is loaded.
std::string RFC3339Nano(SysClock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac) {
    std::string f = gofmt::Sprintf("%09d", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

std::optional<SysClock::time_point> ParseRFC3339(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) return std::nullopt;
  int64_t ns = 0;
  if (*end == '.') {
    ++end;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*end))) {
      // Digits past the ninth are read over but not counted, since the value is in nanoseconds.
      // Fewer are scaled up below: ".12" gives 12, then seven more tens make it 120000000.
      if (digits < 9) ns = ns * 10 + (*end - '0'), ++digits;
      ++end;
    }
    while (digits++ < 9) ns *= 10;
  }
  int64_t offset = 0;
  if (*end == '+' || *end == '-') {
    int sign = *end == '-' ? -1 : 1;
    int hh = 0, mm = 0;
    if (std::sscanf(end + 1, "%2d:%2d", &hh, &mm) != 2) return std::nullopt;
    offset = sign * (hh * 3600 + mm * 60);
  } else if (*end != 'Z') {
    return std::nullopt;
  }
  // The fields were read as if they were UTC, so the zone's offset is taken away: 12:00:00+02:00
  // has an offset of 7200 and becomes 10:00:00 UTC.
  int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(std::chrono::seconds(secs) +
                                                                             std::chrono::nanoseconds(ns)));
}

std::string Base64(std::string_view in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte from 0x80 up would extend its sign
    // over the bits of its neighbours.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=". For "M" (0x4D) v is
  // 0x4D0000, whose top six bits are 19 ("T") and next six 16 ("Q"), so the result is "TQ==".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Whole numbers as strconv.ParseInt(s, 0, 64) reads them.
bool ParseInt0(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  // strtoll reports overflow through errno and does not clear it, so an older error would
  // otherwise look like one of its own. Text left after the number, as in "12x", is refused as
  // well, and a refusal leaves *out untouched.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// Bytes [offset, offset + n) of a file, read with pread so that resends start over.
class RangeBody : public http::BodySource {
 public:
  // The descriptor is borrowed and not closed here, so the file must stay open for as long as the
  // body or a reader from Open is in use.
  RangeBody(int fd, int64_t offset, int64_t n) : fd_(fd), offset_(offset), n_(n) {}
  std::optional<uint64_t> Size() const override { return static_cast<uint64_t>(n_); }
  Expected<std::unique_ptr<http::Reader>> Open() const override {
    struct R : http::Reader {
      int fd;
      int64_t pos, end;
      Expected<size_t> Read(char* buf, size_t n) override {
        if (pos >= end) return size_t{0};
        size_t want = std::min<int64_t>(static_cast<int64_t>(n), end - pos);
        fs::SysResult<size_t> k = fs::ReadAt(fd, buf, want, static_cast<uint64_t>(pos));
        if (!k) return std::unexpected(Error(std::string("read: ") + std::strerror(k.error())));
        // The file ended before the range did, for example because it was cut short meanwhile.
        // Returning 0 would read as a normal end after fewer bytes than Size announced.
        if (*k == 0) return std::unexpected(Error("unexpected EOF"));
        pos += static_cast<int64_t>(*k);
        return *k;
      }
    };
    auto r = std::make_unique<R>();
    r->fd = fd_;
    r->pos = offset_;
    r->end = offset_ + n_;
    return std::unique_ptr<http::Reader>(std::move(r));
  }

 private:
  int fd_;
  int64_t offset_, n_;
};

// Reads the rest of the response to add the server's own words to the error. If that reading
// fails, the status is still reported without them.
Error StatusError(const std::string& what, http::Response& r) {
  auto body = r.ReadAll();
  std::string text = body ? *body : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return Error(gofmt::Sprintf("tus: %s failed: unexpected status %s%s", what, r.Status(),
                              text.empty() ? std::string() : ": " + text));
}

}  // namespace

std::string Store::folder() const { return folder_.empty() ? envutil::ConfigFolder() : folder_; }

std::string Store::path() const { return folder() + "/" + std::string(kStoreFile); }

// Adds the file's entries to those in memory without clearing them, so a caller that wants only
// the file's content empties the map first, as Change does. A missing file, an empty document or
// absent entries count as an empty store. A failure part way leaves the entries read so far in the
// map.
Status Store::load() {
  auto text = fs::ReadRegularFile(path());
  if (!text) {
    if (text.error().kind() == errors::kNotExist) return {};
    return std::unexpected(text.error());
  }
  auto doc = yaml::Parse(*text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->is_null()) return {};
  auto bad = [this] { return std::unexpected(Error("yaml: " + path() + ": not a store of uploads")); };
  if (!doc->is_map()) return bad();
  const yaml::Value* entries = doc->Find("entries");
  if (!entries || entries->is_null()) return {};
  if (!entries->is_map()) return bad();
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto& e = entries->value(i);
    if (!e.is_map()) return bad();
    // An entry without a timestamp keeps the clock's epoch, so Get treats it as expired.
    Entry entry;
    if (auto* u = e.Find("url"); u && u->is_text()) entry.URL = u->text();
    if (auto* t = e.Find("timestamp"); t && !t->is_null()) {
      auto ts = ParseRFC3339(t->is_text() ? t->text() : t->ToString());
      if (!ts) return bad();
      entry.Timestamp = *ts;
    }
    entries_[entries->key(i).is_text() ? entries->key(i).text() : entries->key(i).ToString()] = entry;
  }
  return {};
}

// Writes the whole map in place of the file's content. It does not take the lock itself, so a call
// outside Change could drop what another run has just stored.
Status Store::save() const {
  yaml::Value entries = yaml::Value::Map();
  for (const auto& [k, e] : entries_) {
    yaml::Value v = yaml::Value::Map();
    v.Set("url", yaml::Value::Text(e.URL));
    v.Set("timestamp", yaml::Value::Text(RFC3339Nano(e.Timestamp)));
    entries.Set(k, std::move(v));
  }
  yaml::Value doc = yaml::Value::Map();
  doc.Set("entries", std::move(entries));
  // The store lives beside the contexts and tokens, so it is written as they are.
  return envutil::WritePrivateFile(path(), yaml::Emit(doc), folder(), /*secret=*/false);
}

Status Store::Change(const std::function<void(std::map<std::string, Entry>&)>& change) {
  // Under the file's lock, on what the file holds now: runs uploading at once each keep the
  // others' entries.
  auto lock = envutil::LockPrivateFile(path(), folder(), /*secret=*/false);
  if (!lock) return std::unexpected(lock.error());
  // The entries are set aside because load may fail after filling part of the map; they then come
  // back as they were, and the change is not applied.
  std::map<std::string, Entry> held = std::move(entries_);
  entries_.clear();
  if (auto st = load(); !st) {
    entries_ = std::move(held);
    return st;
  }
  // The change stays in memory even if save fails, so this run still sees it through Get.
  change(entries_);
  return save();
}

void Store::Delete(const std::string& key) {
  auto st = Change([&](std::map<std::string, Entry>& entries) { entries.erase(key); });
  if (!st) log::Error("Failed to save TUS-store to disk:", st.error().message());
}

std::optional<std::string> Store::Get(const std::string& fingerprint) {
  std::string key = fingerprint + baseURL_;
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // An entry exactly an hour old still counts. The lookup uses the copy in memory and does not see
  // what other runs stored since the last load. Delete reloads the map, which invalidates the
  // iterator, so it must not be used after that call.
  if (it->second.Timestamp < now_() - std::chrono::hours(1)) {
    Delete(key);
    return std::nullopt;
  }
  return it->second.URL;
}

// Replaces an entry already held under the same key. A failure to save is only logged: the upload
// can go on, but a later run may not find its address.
void Store::Set(const std::string& fingerprint, const std::string& address) {
  const Entry entry{address, now_()};
  auto st = Change([&](std::map<std::string, Entry>& entries) { entries[fingerprint + baseURL_] = entry; });
  if (!st) log::Error("Failed to save TUS-store to disk:", st.error().message());
}

// A store file that exists but cannot be read or understood fails the call, so NewCaller gives no
// caller on top of it.
Expected<std::shared_ptr<Store>> LoadStore(const std::string& folder, const std::string& base_url) {
  auto s = std::make_shared<Store>(folder, base_url);
  if (auto st = s->load(); !st) return std::unexpected(st.error());
  return s;
}

void ChunkCounter::Parse(const http::Headers& headers) {
  int64_t v;
  // The total is taken once and then kept, while the offset follows each set of headers that
  // carries one. A value that does not parse leaves the old one standing.
  if (size == 0 && ParseInt0(headers.Get("Upload-Length"), &v)) size = v;
  if (ParseInt0(headers.Get("Upload-Offset"), &v)) offset = v;
}

// Counts from the chunks that remain, so an upload resumed at an odd offset still gets a fitting
// number. With 700 MiB in chunks of 300 MiB n is 3; at offset 350 MiB the other 350 need 2 chunks,
// giving 3 - 2 + 1, "[2/3]".
std::string ChunkCounter::Prefix() {
  auto ceil_div = [this](int64_t a) { return a <= 0 ? 0 : (a + chunk_ - 1) / chunk_; };
  int64_t n = ceil_div(size);
  int64_t r = size - offset;
  return gofmt::Sprintf("[%d/%d]", n - ceil_div(r) + 1, n);
}

// A file whose size or modification time changed gets another fingerprint and so starts a new
// upload. The directory is left out, so a moved file still matches. The time is local: under
// another time zone the same file gives a different text.
Expected<std::string> Fingerprint(const utils::FileReader& file) {
  auto st = fs::InfoOf(file.fd());
  if (!st) return std::unexpected(Error("stat " + file.name() + ": " + std::strerror(st.error())));
  std::string name = file.name();
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  std::time_t secs = static_cast<std::time_t>(st->modified.sec);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[64], zone[16], abbr[16];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  std::strftime(abbr, sizeof abbr, "%Z", &tm);
  std::string frac;
  // A non-zero count has a digit other than zero, so the loop that strips zeros stops before the
  // dot: 5000000 gives ".005".
  if (st->modified.nsec) {
    frac = gofmt::Sprintf(".%09d", st->modified.nsec);
    while (frac.back() == '0') frac.pop_back();
  }
  return gofmt::Sprintf("%s-%d-%s%s %s %s", name, static_cast<int64_t>(st->size), std::string(date), frac,
                        std::string(zone), std::string(abbr));
}

// Takes the chunk size as given, and it must be above zero for Upload's loop to move on; NewCaller
// puts ChunkSize in place of zero or less.
Caller::Caller(std::shared_ptr<netlog::Transport> transport, http::Headers headers,
               std::shared_ptr<Store> store, int64_t chunk_size)
    : transport_(std::move(transport)),
      headers_(std::move(headers)),
      store_(std::move(store)),
      chunk_(chunk_size) {}

Expected<std::unique_ptr<Caller>> NewCaller(std::shared_ptr<netlog::Transport> transport,
                                            const std::string& base, const http::Headers& headers,
                                            const std::string& folder, int64_t chunk_size) {
  auto store = LoadStore(folder, base);
  if (!store) return std::unexpected(store.error());
  int64_t chunk = chunk_size > 0 ? chunk_size : ChunkSize;
  // Only a logging transport shows progress, so it gets a counter that works with the same chunk
  // size as the uploads. Another kind of transport is used as passed.
  if (auto lt = std::dynamic_pointer_cast<netlog::LogTransport>(transport)) {
    transport = lt->WithPrefixer(std::make_shared<ChunkCounter>(chunk));
  }
  // Where a header name occurs more than once, its first value is kept.
  http::Headers first;
  for (const auto& f : headers.fields()) {
    if (!first.Has(f.name)) first.Add(f.name, f.value);
  }
  return std::make_unique<Caller>(std::move(transport), std::move(first), *store, chunk);
}

Expected<std::string> Caller::Upload(const context::Context& ctx, const std::string& base,
                                     const std::string& path, utils::FileReader& file) {
  auto endpoint = url::Parse(base + path);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto st = fs::InfoOf(file.fd());
  if (!st) return std::unexpected(Error("stat " + file.name() + ": " + std::strerror(st.error())));
  // A pipe or a terminal has no size to announce and cannot be resumed: refuse it rather than
  // upload nothing.
  if (!st->IsRegular()) {
    return std::unexpected(
        Error(gofmt::Sprintf("cannot create resumable-upload of %q: not a regular file", file.name())));
  }
  auto fingerprint = Fingerprint(file);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  // This size is announced when the upload is created and also ends the loop below, so bytes added
  // to the file later are not sent.
  int64_t size = static_cast<int64_t>(st->size);
  std::string name =
      file.name().substr(file.name().rfind('/') == std::string::npos ? 0 : file.name().rfind('/') + 1);

  // The settings' headers carry the user's credentials: they go only to the endpoint's own
  // origin, never to an upload address the server placed elsewhere.
  const std::string home = endpoint->Origin();
  auto request = [&](std::string method, const url::URL& u) {
    http::Request r;
    r.method = std::move(method);
    r.url = u;
    if (u.Origin() == home) r.headers = headers_;
    // Set outside the condition, because an upload address at another origin needs the protocol
    // version too, even though it gets none of the user's headers.
    r.headers.Set("Tus-Resumable", "1.0.0");
    return r;
  };
  auto start = std::chrono::steady_clock::now();

  std::optional<std::string> address = store_->Get(*fingerprint);
  int64_t offset = 0;
  bool resumed = false;
  // A stored address is only a hint. An answer in the 200s must give the offset to go on from;
  // 403, 404 and 410 mean the upload is no longer to be had and lead to a new one; other statuses
  // end the call, leaving the entry for a later try.
  if (address) {
    auto u = url::Parse(*address);
    if (!u) return std::unexpected(u.error());
    auto res = transport_->RoundTrip(ctx, request("HEAD", *u));
    if (!res) return std::unexpected(res.error());
    int s = (*res)->status;
    if (s >= 200 && s < 300) {
      if (!ParseInt0((*res)->headers.Get("Upload-Offset"), &offset)) {
        return std::unexpected(Error("tus: resume failed: missing upload offset"));
      }
      resumed = true;
    } else if (s != 403 && s != 404 && s != 410) {
      return std::unexpected(StatusError("resume", **res));
    }
  }
  if (!resumed) {
    http::Request create = request("POST", *endpoint);
    create.headers.Set("Upload-Length", std::to_string(size));
    create.headers.Set("Upload-Metadata", "filename " + Base64(name));
    auto res = transport_->RoundTrip(ctx, create);
    if (!res) return std::unexpected(res.error());
    if ((*res)->status != 201) return std::unexpected(StatusError("create", **res));
    auto loc = (*res)->Location();
    // An empty Location header is refused even if Location() gives an address.
    if (!loc || (*res)->headers.Get("Location").empty())
      return std::unexpected(Error("tus: create failed: no Location"));
    address = loc->String();
    // Stored before the first chunk, so that a run cut off during the transfer can be resumed.
    // This also replaces an address the server no longer accepts.
    store_->Set(*fingerprint, *address);
    offset = 0;
  }
  auto target = url::Parse(*address);
  if (!target) return std::unexpected(target.error());
  // With 734003200 bytes and the default chunk, full chunks start at 0 and 314572800, and the
  // last, at 629145600, has 104857600 bytes. An empty file, or an upload already complete, sends
  // no PATCH.
  while (offset < size) {
    int64_t n = std::min(chunk_, size - offset);
    http::Request patch = request("PATCH", *target);
    patch.headers.Set("Upload-Offset", std::to_string(offset));
    patch.headers.Set("Content-Type", "application/offset+octet-stream");
    patch.body = std::make_shared<RangeBody>(file.fd(), offset, n);
    auto res = transport_->RoundTrip(ctx, patch);
    if (!res) return std::unexpected(res.error());
    if ((*res)->status != 204) return std::unexpected(StatusError("upload chunk", **res));
    int64_t now_at;
    // An offset that stands still or goes back would have the loop send the same bytes without
    // end.
    if (!ParseInt0((*res)->headers.Get("Upload-Offset"), &now_at) || now_at <= offset) {
      return std::unexpected(Error("tus: upload chunk failed: server did not advance the offset"));
    }
    // The server's figure is used instead of offset + n, since it may have kept only part of the
    // chunk; the next request then begins at the first byte it lacks.
    offset = now_at;
  }
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Up to ten seconds are shown in milliseconds, longer times in whole seconds rounded down: 12999
  // ms is logged as "12s".
  if (ms <= 10000) {
    log::Verbosef("Total upload time: %dms", static_cast<int64_t>(ms));
  } else {
    log::Verbosef("Total upload time: %ds", static_cast<int64_t>(ms / 1000));
  }
  // The address in hand, even when the store entry expired during a long upload.
  return *address;
}

}  // namespace kivo::net::tus
