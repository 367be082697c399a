/*
 * Wraps an HTTP transport so that an exchange leaves an account in the log and, outside quiet
 * runs, a progress display on the error stream. LogTransport::RoundTrip logs the request, puts a
 * trace into the context and swaps the body for a counting source, then calls the inner transport;
 * ClientTransport takes the trace out of the context and hands it to the HTTP client. The trace
 * callbacks time the connection steps and drive the spinner. Body readers fill a shared BodyState,
 * which RoundTrip reads after the call to log the payload. A response body may be returned inside
 * a ProgressReader that draws while the caller reads.
 */
#include "internal/netlog/netlog.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "internal/log/json_text.h"
#include "internal/log/message.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/console/output.h"
#include "platform/fs/file.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/redirect.h"
#include "platform/http/status_text.h"
#include "platform/tls/tls.h"
#include "platform/url/url.h"

namespace kivo::netlog {

namespace {

using Clock = std::chrono::steady_clock;

// Cuts at the first "; ", so "application/json; charset=utf-8" gives "application/json". Letter
// case is kept, and the callers compare exactly.
std::string MediaTypeOf(std::string_view content_type) {
  size_t p = content_type.find("; ");
  return std::string(p == std::string_view::npos ? content_type : content_type.substr(0, p));
}

// Start times shared by the callbacks of one trace. Each step has a single slot: a second start of
// the same step replaces the first, and the matching done callback measures from the latest.
struct TraceState {
  std::mutex mu;
  Clock::time_point conn, dns, connect, tls;
  std::string host;
};

// Counts and, for JSON and multipart bodies, captures the request body as the HTTP client
// reads it. Each Open (a resend on a stale connection included) starts the capture again.
struct BodyState {
  std::mutex mu;
  bool capture = false;
  std::string captured;
  // Stays false when the transport gives up before asking for the body, which RoundTrip does not
  // count as an abort.
  bool opened = false;
  bool eof = false;
  int64_t read = 0;
  // -1 stands for an unknown length; then only `eof` can show that an opened body was read to its
  // end.
  int64_t size = -1;
};

class CountingBody : public http::Reader {
 public:
  CountingBody(std::unique_ptr<http::Reader> r, std::shared_ptr<BodyState> st)
      : r_(std::move(r)), st_(std::move(st)) {}
  Expected<size_t> Read(char* buf, size_t n) override {
    auto k = r_->Read(buf, n);
    if (!k) return k;
    // Taken only after the inner read has returned, so a slow source does not block whoever looks
    // at the counters.
    std::lock_guard lock(st_->mu);
    // Zero bytes mean the end of the body. A client that knows the size may stop without making
    // this last read, so RoundTrip also compares the count with the size.
    if (*k == 0) {
      st_->eof = true;
    } else {
      st_->read += static_cast<int64_t>(*k);
      if (st_->capture) st_->captured.append(buf, *k);
    }
    return k;
  }

 private:
  std::unique_ptr<http::Reader> r_;
  std::shared_ptr<BodyState> st_;
};

// Stands in for the request's body. The original source still gives the size and the bytes; each
// reader it opens is wrapped for counting and, when `out` is set, wrapped again for the progress
// bar. `out` is borrowed and must outlive the readers.
class LoggedBodySource : public http::BodySource {
 public:
  LoggedBodySource(std::shared_ptr<const http::BodySource> inner, std::shared_ptr<BodyState> st,
                   std::string label, std::ostream* out)
      : inner_(std::move(inner)), st_(std::move(st)), label_(std::move(label)), out_(out) {}
  std::optional<uint64_t> Size() const override { return inner_->Size(); }
  Expected<std::unique_ptr<http::Reader>> Open() const override {
    auto r = inner_->Open();
    if (!r) return r;
    {
      std::lock_guard lock(st_->mu);
      st_->opened = true;
      st_->eof = false;
      st_->read = 0;
      st_->captured.clear();
    }
    auto size = inner_->Size();
    std::unique_ptr<http::Reader> counted = std::make_unique<CountingBody>(std::move(*r), st_);
    if (!out_) return counted;
    // An unknown size goes in as 0, and ProgressReader never shows a bar for that.
    return std::unique_ptr<http::Reader>(std::make_unique<ProgressReader>(
        std::move(counted), size ? static_cast<int64_t>(*size) : 0, label_, out_));
  }

 private:
  std::shared_ptr<const http::BodySource> inner_;
  std::shared_ptr<BodyState> st_;
  std::string label_;
  std::ostream* out_;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The fields under their canonical names, sorted by name; the values of one name keep the
// order in which they came, as they stand in a header map.
std::vector<http::Headers::Field> CanonicalSorted(const http::Headers& headers) {
  // Names that differ only in case become equal here, so the sort puts their values side by side.
  std::vector<http::Headers::Field> fields;
  for (const auto& f : headers.fields()) fields.push_back({http::CanonicalHeaderKey(f.name), f.value});
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return fields;
}

}  // namespace

Expected<std::unique_ptr<http::Response>> ClientTransport::RoundTrip(const context::Context& ctx,
                                                                     const http::Request& request) {
  http::CallOptions call;
  // The call options hold a bare pointer, so this local handle has to stay alive until Do returns.
  auto trace = ctx.Value<http::Trace>(kTraceKey);
  call.trace = trace.get();
  return client_->Do(request, call);
}

// ---- spinner

ConsoleSpinner::~ConsoleSpinner() { Stop(); }

// A spinner is good for one run: a second Start, or one that comes after Stop, does nothing.
void ConsoleSpinner::Start() {
  std::lock_guard lock(mux);
  if (started || stopped) return;
  started = true;
  task_ = std::thread([this] { Run(); });
}

void ConsoleSpinner::Stop() {
  std::unique_lock lock(mux);
  if (stopped) return;
  // Set even when the spinner never started, so that a Start arriving late draws nothing.
  stopped = true;
  if (!started) return;
  done_ = true;
  cv_.notify_all();
  // Run needs the mutex to wake from its wait and clear the line; joining with the lock still held
  // would never return.
  lock.unlock();
  if (task_.joinable()) task_.join();
}

// Body of the spinner's thread. It holds the mutex except while it waits, so drawing and Stop
// cannot overlap, and setting `done_` ends either wait early.
void ConsoleSpinner::Run() {
  std::unique_lock lock(mux);
  // Answers that come within 300 ms draw nothing at all.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(300), [this] { return done_; })) {
    for (;;) {
      Spin();
      if (cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) break;
    }
  }
  Clear();
}

void ConsoleSpinner::Spin() {
  // Clear measures the old text by `spinnerIndex`, so it must run before the index moves. After
  // three dots the next text has none, and the dots would otherwise stay on the screen.
  Clear();
  spinnerIndex = (spinnerIndex + 1) % 4;
  std::string text = spinPrefix + Repeat('.', static_cast<size_t>(spinnerIndex));
  w_ << '\r' << text.substr(0, Room());
  w_.flush();
}

void ConsoleSpinner::Clear() {
  w_ << '\r' << Repeat(' ', std::min(spinPrefix.size() + static_cast<size_t>(spinnerIndex), Room())) << '\r';
  w_.flush();
}

// A line as wide as the terminal wraps, and every later step would then start a new line.
size_t ConsoleSpinner::Room() const { return static_cast<size_t>(std::max(ColumnsOf(w_) - 1, 0)); }

// ---- trace

std::shared_ptr<http::Trace> NewClientTrace(std::shared_ptr<Spinner> spinner) {
  // Each callback holds its own reference to the state, so it lives as long as the trace does. The
  // spinner is kept in the same way and must not be null, as the last two callbacks use it
  // unchecked.
  auto st = std::make_shared<TraceState>();
  auto t = std::make_shared<http::Trace>();
  auto since = [](Clock::time_point t0) { return FormatDuration(Clock::now() - t0); };
  // Like the other start callbacks, it stores the time and drops the lock before it logs, so no
  // log output is written under the trace's mutex.
  t->get_conn = [st](const std::string& host_port) {
    {
      std::lock_guard lock(st->mu);
      st->conn = Clock::now();
    }
    log::Verbose("* Establishing connection to: ", host_port);
  };
  t->got_conn = [st, since](bool) {
    Clock::time_point t0;
    {
      std::lock_guard lock(st->mu);
      t0 = st->conn;
    }
    log::Verbosef("* Connection established (%s)", since(t0));
  };
  t->dns_start = [st](const std::string& host) {
    {
      std::lock_guard lock(st->mu);
      st->host = host;
      st->dns = Clock::now();
    }
    log::Verbosef("* Starting DNS lookup for %q", host);
  };
  t->dns_done = [st, since](const std::vector<std::string>& addresses, const Error& error) {
    // A failed lookup is logged as an error and shows without the verbose mode; the elapsed time
    // and the addresses are then left out.
    if (error) {
      log::Errorf("DNS lookup error: %v", error);
      return;
    }
    Clock::time_point t0;
    std::string host;
    {
      std::lock_guard lock(st->mu);
      t0 = st->dns;
      host = st->host;
    }
    log::Verbosef("* DNS lookup done (%s)", since(t0));
    log::Verbosef("* Host %q resolved to:", host);
    for (const auto& a : addresses) log::Verbosef("*   %s", a);
  };
  t->connect_start = [st](const std::string& network, const std::string& address) {
    {
      std::lock_guard lock(st->mu);
      st->connect = Clock::now();
    }
    log::Verbosef("* Connect start: %s %s", network, address);
  };
  t->connect_done = [st, since](const std::string& network, const std::string& address, const Error& error) {
    // There is no return here: the time that a failed attempt took is logged as well.
    if (error) log::Errorf("Connection error: %v", error);
    Clock::time_point t0;
    {
      std::lock_guard lock(st->mu);
      t0 = st->connect;
    }
    log::Verbosef("* Connect done (%s): %s %s", since(t0), network, address);
  };
  t->tls_handshake_start = [st]() {
    {
      std::lock_guard lock(st->mu);
      st->tls = Clock::now();
    }
    log::Verbose("* TLS Handshake started");
  };
  t->tls_handshake_done = [st, since](int version, const Error& error) {
    // Unlike a failed lookup or connect, this is logged at the verbose level only.
    if (error) {
      log::Verbose("* TLS Handshake failed: ", error.message());
      return;
    }
    Clock::time_point t0;
    {
      std::lock_guard lock(st->mu);
      t0 = st->tls;
    }
    log::Verbosef("* TLS Handshake done (%s), version: %s", since(t0), tls::VersionName(version));
  };
  t->wrote_header_field = [](const std::string& name, const std::string& value) {
    log::Verbose(HeaderLine("> ", name, value));
  };
  t->got_1xx_response = [](int code, const http::Headers& headers) {
    log::Verbosef("* Got %d %s response", code, std::string(http::StatusText(code)));
    auto fields = CanonicalSorted(headers);
    for (size_t i = 0; i < fields.size(); ++i) {
      // Comparing with the neighbour is enough because the fields are sorted. A repeated name is
      // shown once, with the value that came first.
      if (i == 0 || fields[i].name != fields[i - 1].name)
        log::Verbose(HeaderLine("< ", fields[i].name, fields[i].value));
    }
  };
  // The spinner covers the wait between the sent request and the first byte of the answer.
  t->wrote_request = [spinner]() { spinner->Start(); };
  t->got_first_response_byte = [spinner]() { spinner->Stop(); };
  return t;
}

namespace {

// ConsoleSpinner redraws its line with carriage returns, which make sense on a terminal only.
std::shared_ptr<Spinner> SpinnerFor(std::ostream& w, bool console) {
  if (console) return std::make_shared<ConsoleSpinner>(w);
  return std::make_shared<NoopSpinner>();
}

}  // namespace

// RoundTrip finds this trace under the same key and then makes none of its own.
context::Context WithNewClientTrace(const context::Context& ctx, std::ostream& w, bool console) {
  return ctx.WithValue(std::string(kTraceKey), NewClientTrace(SpinnerFor(w, console)));
}

context::Context WithNewClientTrace(const context::Context& ctx, std::ostream& w) {
  return WithNewClientTrace(ctx, w, console::IsTerminal(w));
}

// ---- lines

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Both forms round down, and the limit itself stays in milliseconds: 1000 ms gives "1000ms",
  // 1001 ms and 1999 ms both give "1s".
  if (ms <= 1000) return gofmt::Sprintf("%dms", ms);
  return gofmt::Sprintf("%ds", ms / 1000);
}

std::string HeaderLine(std::string_view prefix, std::string_view name, std::string_view value) {
  std::string shown(value);
  // The headers a redirect to another host loses are the ones whose values never show.
  const bool credential = std::any_of(std::begin(http::kCredentialHeaders), std::end(http::kCredentialHeaders),
                                      [&](std::string_view c) { return ascii::EqualFold(name, c); });
  if (credential && (ascii::EqualFold(name, "Authorization") || ascii::EqualFold(name, "Proxy-Authorization"))) {
    size_t sp = value.find(' ');
    // The scheme is kept only when exactly one word follows it: "Bearer abc" becomes "Bearer
    // **omitted**". A lone "abc", or a value with more blanks such as "Digest a=1, b=2", is
    // replaced whole.
    bool two_words = sp != std::string_view::npos && sp > 0 && sp + 1 < value.size() &&
                     value.find(' ', sp + 1) == std::string_view::npos;
    shown = two_words ? std::string(value.substr(0, sp)) + " **omitted**" : "**omitted**";
  } else if (credential) {
    shown = "**omitted**";
  }
  return std::string(prefix) + std::string(name) + ": " + shown;
}

// Bytes that are not JSON come back unchanged, so a broken payload can still be read in the log.
// Empty input gives empty text, for which RoundTrip prints no payload heading.
std::string FormatJSONPayload(std::string_view bytes) {
  std::string text = log::FormatAsJSON(log::RawJSON{bytes});
  if (text.empty()) text = std::string(bytes);
  return text;
}

// Walks a captured multipart body and logs each part as soon as its end is found, so a body that
// breaks off still shows the parts before the break. Text is printed as it is, JSON is indented,
// and other typed content is reduced to its size or an empty line.
void LogMultipartPayload(std::string_view body, std::string_view boundary) {
  log::Verbose("PAYLOAD (MULTIPART):");
  std::string delim = "--" + std::string(boundary);
  // Kept until the parts have been printed, then logged as an error, which shows without the
  // verbose mode too.
  std::string problem;
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) {
    problem = "multipart: NextPart: EOF";
  } else {
    pos += delim.size();
    // At the top of each turn `pos` stands right behind a delimiter: "--" there ends the body, a
    // line end opens another part, and anything else is malformed.
    for (;;) {
      if (body.substr(pos, 2) == "--") break;  // the closing delimiter
      if (body.substr(pos, 2) != "\r\n") {
        problem = "multipart: NextPart: EOF";
        break;
      }
      pos += 2;
      size_t head_end = body.find("\r\n\r\n", pos);
      std::string_view head;
      size_t content_start;
      // A part without headers has its blank line right here. This is tested before `head_end` is
      // used, since that search would have found a blank line further on, inside the content.
      if (body.substr(pos, 2) == "\r\n") {
        content_start = pos + 2;
      } else if (head_end == std::string_view::npos) {
        problem = "multipart: NextPart: EOF";
        break;
      } else {
        head = body.substr(pos, head_end - pos);
        content_start = head_end + 4;
      }
      // The line end before a delimiter belongs to the delimiter, so "abc\r\n--B" gives the
      // content "abc".
      size_t next = body.find("\r\n" + delim, content_start);
      if (next == std::string_view::npos) {
        problem = "unexpected EOF";
        break;
      }
      std::string_view content = body.substr(content_start, next - content_start);
      std::string disposition, ctype;
      bool has_disp = false, has_type = false;
      while (!head.empty()) {
        size_t e = head.find("\r\n");
        std::string_view line = head.substr(0, e);
        // The last header line has no line end after it; emptying `head` then ends the loop.
        head = e == std::string_view::npos ? std::string_view() : head.substr(e + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view n = line.substr(0, colon), v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        // The first header of a name wins, here and for the type below; later ones are ignored.
        if (ascii::EqualFold(n, "Content-Disposition") && !has_disp) disposition = v, has_disp = true;
        if (ascii::EqualFold(n, "Content-Type") && !has_type) ctype = v, has_type = true;
      }
      log::Verbose("------");
      if (has_disp) log::Verbosef("> %s: %s", std::string("Content-Disposition"), disposition);
      if (has_type) log::Verbosef("> %s: %s", std::string("Content-Type"), ctype);
      log::Verbose("PART:");
      std::string mt = ctype.substr(0, ctype.find(';'));
      size_t slash = mt.find('/');
      // Needs exactly one slash. A part with no type, or one of another shape, is treated as text
      // and printed.
      bool typed = !mt.empty() && slash != std::string::npos && mt.find('/', slash + 1) == std::string::npos;
      std::string type = typed ? mt.substr(0, slash) : "", sub = typed ? mt.substr(slash + 1) : "";
      if (!typed || type == "text") {
        log::Verbose(content);
      } else if (type == "application") {
        if (sub == "json") {
          log::Verbose(log::FormatAsJSON(log::RawJSON{content}));
        } else if (sub == "octet-stream" || sub == "offset+octet-stream") {
          log::Verbosef("Binary data: %d bytes", static_cast<int64_t>(content.size()));
        } else {
          // Other application types get an empty line in place of their content.
          log::Verbose("");
        }
      } else {
        log::Verbosef("%s data: %d bytes", type, static_cast<int64_t>(content.size()));
      }
      // Steps over the line end and the delimiter, which restores the position the loop starts
      // from.
      pos = next + 2 + delim.size();
    }
  }
  log::Verbose("------");
  if (!problem.empty()) log::Error("malformed multipart request: ", problem);
}

// ---- progress

ProgressReader::ProgressReader(std::unique_ptr<http::Reader> r, int64_t size, std::string prefix,
                               std::ostream* out)
    : r_(std::move(r)), size_(size), prefix_(std::move(prefix)), out_(out) {}

// A body dropped before its end still gets its last line drawn, so `out_` must outlive the reader.
ProgressReader::~ProgressReader() { Finish(); }

Expected<size_t> ProgressReader::Read(char* buf, size_t n) {
  auto now = Clock::now();
  // An unset time marks a reader not yet used; the clock starts at the first read, not at
  // construction.
  if (startTime_ == Clock::time_point{}) startTime_ = now;
  auto k = r_->Read(buf, n);
  // A failed read draws nothing; the closing line is left to the destructor.
  if (!k) return k;
  if (*k == 0) {
    eof_ = true;
    Finish();
    return k;
  }
  bytesRead_ += static_cast<int64_t>(*k);
  if (!shown_ && size_ > 0 && out_) {
    double fraction = static_cast<double>(bytesRead_) / static_cast<double>(size_);
    // Time so far divided by the fraction read gives the expected total: a tenth read after 0.2 s
    // projects 2 s and shows the bar, after 0.05 s only 0.5 s and it stays hidden. `now` was taken
    // before the read, so the first read projects 0. Once shown, the bar stays.
    double projected = static_cast<double>((now - startTime_).count()) / fraction;
    if (projected >= 1e9) shown_ = true;
  }
  // Redraws are at least 100 ms apart, however small the reads are.
  if (shown_ && now - lastDraw_ >= std::chrono::milliseconds(100)) {
    lastDraw_ = now;
    Draw(false);
  }
  return k;
}

// Reached from the end of the body and from the destructor; the flag keeps the closing line from
// being drawn twice. A bar that was never shown leaves no output.
void ProgressReader::Finish() {
  if (finished_) return;
  finished_ = true;
  if (shown_) Draw(true);
}

namespace {

// Sizes as people read them: "512 B", "12.5 KiB", "24.0 MiB", "1.25 GiB".
std::string Bytes(double n) {
  constexpr double kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  // The unit is chosen before rounding, so a value just under a limit keeps the smaller unit:
  // 1048575 gives "1024.0 KiB".
  if (n < kKiB) return gofmt::Sprintf("%d B", static_cast<int64_t>(n));
  if (n < kMiB) return gofmt::Sprintf("%.1f KiB", n / kKiB);
  if (n < kGiB) return gofmt::Sprintf("%.1f MiB", n / kMiB);
  return gofmt::Sprintf("%.2f GiB", n / kGiB);
}

}  // namespace

int ColumnsOf(const std::ostream& out) {
  constexpr int kDefaultColumns = 80;
  int columns = console::TerminalColumns(out);
  // When no width can be learned, lines are laid out for 80 columns.
  return columns > 0 ? columns : kDefaultColumns;
}

// Builds the progress text without writing it, fitted to the given width: label, sizes, bar,
// percent, speed and times, as far as they fit. All divisions are guarded, so zero size, zero time
// and more bytes than announced are accepted.
std::string ProgressLine(std::string_view label, int64_t done, int64_t size, double seconds, int columns) {
  constexpr size_t kMaxBar = 30, kMinBar = 8;
  const size_t room = static_cast<size_t>(std::max(columns - 1, 0));
  double fraction =
      size > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(size), 0.0, 1.0) : 0;
  double speed = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  double left = speed > 0 ? static_cast<double>(std::max<int64_t>(size - done, 0)) / speed : 0;
  const std::string sizes = Bytes(static_cast<double>(done)) + " / " + Bytes(static_cast<double>(size));
  // Rounded down, so 999 of 1000 bytes is 99% and 100% appears only once everything is through.
  const std::string percent = gofmt::Sprintf("%3d%%", static_cast<int64_t>(fraction * 100));
  const std::string rate = Bytes(speed) + "/s";
  const std::string times =
      gofmt::Sprintf("%ds (%ds left)", static_cast<int64_t>(seconds), static_cast<int64_t>(left));
  auto bar = [&](size_t width) {
    // At half of a width of 30 this gives 15 "=", one ">" and 14 blanks; at the full width no cell
    // is left for the ">".
    size_t filled = static_cast<size_t>(fraction * static_cast<double>(width));
    std::string out = "[";
    for (size_t i = 0; i < width; ++i) out += i < filled ? '=' : (i == filled ? '>' : ' ');
    return out + "]";
  };
  auto join = [](const std::vector<std::string_view>& parts) {
    std::string line;
    for (auto p : parts) line += (line.empty() ? "" : " ") + std::string(p);
    return line;
  };
  // Tried in turn until a bar of kMinBar fits: every part, then without the times, without the
  // speed, and without the label.
  for (int dropped = 0; dropped <= 3; ++dropped) {
    std::vector<std::string_view> parts;
    if (dropped < 3 && !label.empty()) parts.push_back(label);
    parts.push_back(sizes);
    // Remembers the place between sizes and percent, as the bar's width is known only after the
    // other parts are measured.
    const size_t bar_at = parts.size();
    parts.push_back(percent);
    if (dropped < 2) parts.push_back(rate);
    if (dropped < 1) parts.push_back(times);
    size_t used = join(parts).size();
    // The 3 covers the two brackets and one more joining blank. With 40 used and room for 60, the
    // bar gets 17 cells and the line fills the room exactly; with room for 50 it would get 7, too
    // few, and the next shorter form is tried.
    if (used + 3 + kMinBar > room) continue;
    std::string b = bar(std::min(kMaxBar, room - used - 3));
    parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(bar_at), b);
    return join(parts);
  }
  // Too narrow for any bar: the two bare figures remain, cut off at the room there is.
  std::string line = join({sizes, percent});
  if (line.size() > room) line.resize(room);
  return line;
}

void ProgressReader::Draw(bool final) {
  double secs = std::chrono::duration<double>(Clock::now() - startTime_).count();
  // "\x1b[K" clears to the end of the line: a shorter line leaves nothing of the one before.
  *out_ << '\r' << ProgressLine(prefix_, bytesRead_, size_, secs, ColumnsOf(*out_)) << "\x1b[K";
  // Ends the line, so that later output does not overwrite the finished bar.
  if (final) *out_ << '\n';
  out_->flush();
}

// ---- transport

LogTransport::LogTransport(std::shared_ptr<Transport> t, bool q, bool v, std::ostream* err, bool console)
    : transport(std::move(t)), quiet(q), verbose(v), stderr_(err), console_(console) {}

// The copy keeps the same inner transport and points to the same `run_trace_`, so requests with
// different prefixers still share one spinner.
std::shared_ptr<LogTransport> LogTransport::WithPrefixer(std::shared_ptr<Prefixer> p) const {
  auto copy = std::make_shared<LogTransport>(*this);
  copy->prefixer = std::move(p);
  return copy;
}

std::shared_ptr<LogTransport> NewLogTransport(std::shared_ptr<Transport> transport,
                                              const log::PrintMode& mode) {
  // Only the address of this stream is kept, so it must outlive the transport and the response
  // bodies it hands out.
  std::ostream& err = mode.Stderr();
  bool console = console::IsTerminal(err);
  return std::make_shared<LogTransport>(std::move(transport), mode.QuietMode(), mode.VerboseMode(), &err,
                                        console);
}

Expected<std::unique_ptr<http::Response>> LogTransport::RoundTrip(const context::Context& ctx,
                                                                  const http::Request& request) {
  log::Verbose(request.method, " ", request.url.String());
  if (const char* p = std::getenv("HTTPS_PROXY"); p && *p) {
    std::string shown = p;
    if (auto u = url::Parse(p); u && u->user && u->user->password_set) shown = u->Redacted("**omitted**");
    log::Verbosef("Proxy: %s", shown);
  }
  if (!request.url.raw_query.empty()) {
    log::Verbose("Query:");
    std::string_view q = request.url.raw_query;
    // Splits at "&" and then at the first "=": "a=x%20y&b" logs "a: x y" and "b: ". A value that
    // cannot be decoded is logged as it was sent.
    while (true) {
      size_t amp = q.find('&');
      std::string_view piece = q.substr(0, amp);
      size_t eq = piece.find('=');
      std::string name(piece.substr(0, eq));
      std::string raw = eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1));
      auto value = url::QueryUnescape(raw);
      log::Verbosef("    %s: %s", name, value ? *value : raw);
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
  }
  // The request's headers are handed over before Prefix is asked for the label below; the
  // response's headers follow before the second label.
  if (prefixer) prefixer->Parse(request.headers);

  context::Context rctx = ctx;
  // A trace already in the context is respected. A quiet run gets none, and so no spinner either.
  if (!quiet && !ctx.Value<http::Trace>(kTraceKey)) {
    std::shared_ptr<http::Trace> trace;
    {
      // The check and the creation share one lock, so parallel requests end up with a single
      // trace. Its spinner cannot restart, so only the first wait of the run shows dots.
      std::lock_guard lock(run_trace_->mu);
      if (!run_trace_->trace) {
        run_trace_->trace = NewClientTrace(SpinnerFor(*stderr_, console_));
      }
      trace = run_trace_->trace;
    }
    rctx = ctx.WithValue(std::string(kTraceKey), std::move(trace));
  }

  // The caller's request is const; only this copy gets the counting body.
  http::Request req = request;
  std::shared_ptr<BodyState> body;
  std::string media = MediaTypeOf(request.headers.Get("Content-Type"));
  if (request.body) {
    body = std::make_shared<BodyState>();
    // Only the types printed below are kept in memory; the bytes of other bodies are just counted.
    // A missing type is treated like JSON.
    body->capture = media.empty() || media == "application/json" || media == "multipart/form-data";
    auto size = request.body->Size();
    body->size = size ? static_cast<int64_t>(*size) : -1;
    std::string label = "Sending Request";
    if (prefixer) {
      if (auto p = prefixer->Prefix(); !p.empty()) label += " " + p;
    }
    req.body = std::make_shared<LoggedBodySource>(request.body, body, label, quiet ? nullptr : stderr_);
  }

  auto t0 = Clock::now();
  auto res = transport->RoundTrip(rctx, req);
  auto t1 = Clock::now();

  if (body) {
    bool finished;
    std::string captured;
    {
      std::lock_guard lock(body->mu);
      // Complete means never opened, read to the end, or read up to a known size: with 500 of 500
      // bytes read, the missing final read of zero does not matter.
      finished = !body->opened || body->eof || (body->size >= 0 && body->read >= body->size);
      captured = body->captured;
    }
    if (!finished) log::Error("Request aborted!");
    if (!captured.empty() || body->capture) {
      if (media.empty() || media == "application/json") {
        std::string text = FormatJSONPayload(captured);
        if (!text.empty()) {
          log::Verbose("PAYLOAD:");
          log::Verbose(text);
        }
      } else if (media == "multipart/form-data") {
        std::string ct = request.headers.Get("Content-Type");
        // "multipart/form-data; boundary=abc" leaves "boundary=abc", and dropping nine characters
        // leaves "abc". Everything after the first "; " is taken, so the boundary has to be the
        // only parameter.
        size_t sp = ct.find("; ");
        std::string boundary = sp == std::string::npos ? "" : ct.substr(sp + 2);
        if (boundary.rfind("boundary=", 0) == 0) boundary = boundary.substr(9);
        LogMultipartPayload(captured, boundary);
      }
    }
  }
  // The payload is logged before this return, so a failed exchange still shows what was sent.
  if (!res) return res;
  auto& r = *res;
  if (prefixer) prefixer->Parse(r->headers);
  if (verbose) {
    for (const auto& f : CanonicalSorted(r->headers)) log::Verbose(HeaderLine("< ", f.name, f.value));
  }
  std::string cl = r->headers.Get("Content-Length");
  std::string rmedia = MediaTypeOf(r->headers.Get("Content-Type"));
  if (r->body && !cl.empty() && !rmedia.empty() && rmedia != "application/json" && !quiet) {
    // A length that is not a number reads as 0, and the bar then never appears.
    int64_t size = std::strtoll(cl.c_str(), nullptr, 10);
    std::string label = "Reading Response";
    if (prefixer) {
      if (auto p = prefixer->Prefix(); !p.empty()) label += " " + p;
    }
    r->body = std::make_unique<ProgressReader>(std::move(r->body), size, label, stderr_);
  }
  // Measured around the transport call alone; logging the payload and the caller's later reading
  // of the body are not included.
  log::Verbose("Response time: ", FormatDuration(t1 - t0));
  log::Verbose("Status: ", r->Status());
  return res;
}

}  // namespace kivo::netlog
