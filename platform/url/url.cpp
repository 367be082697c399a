/*
 * Parses, prints, resolves and edits URLs along the lines of Go's net/url. Parse cuts off the
 * fragment and hands the rest to ParseInner, which peels away scheme, query and authority in that
 * order and leaves the path to SetPath. Escape and Unescape serve all the parts, steered by a Mode
 * that says which bytes are special where. Path and fragment are held decoded, with the raw text
 * kept beside them only when the standard escaping would not reproduce it; the printing methods
 * prefer that raw text as long as it still matches.
 */
#include "platform/url/url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/ascii/ascii.h"

namespace kivo::url {
using errors::Fail;
namespace {

// The part of a URL a text belongs to. It decides which bytes ShouldEscape lets stand, how '+' and
// spaces are treated, and which escapes Unescape refuses.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Gives 0 for anything that is not a hex digit, so callers check with IsHex first; Unescape does
// so in its first pass.
int Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The sub-delimiters of RFC 3986: a host and the user information may hold them as they are,
// and so may any text that is already escaped.
bool IsSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Letters and digits pass in every mode, and a byte that no rule lets through is escaped,
// including all non-ASCII bytes. For example, '/' stands in a path but becomes %2F in a path
// segment, where it would otherwise split the segment in two.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    if (IsSubDelim(c)) return false;
    switch (c) {
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        // Host and zone have already let their own punctuation through above; what reaches this
        // point, such as '/', '?' or '@', would end the host and is escaped.
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!ShouldEscape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      // Only a query writes a space as '+'. A literal '+' is itself escaped there as %2B, so the
      // two stay distinct.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Works in two passes: the first checks the whole text, the second decodes it without further
// checks. A failure therefore returns no partial result.
Expected<std::string> Unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      // Needs two hex digits after the '%'. For "a%2", i is 1 and i + 2 equals the size 3, so the
      // error quotes "%2"; longer text is cut to three characters.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        std::string_view bad = s.substr(i);
        if (bad.size() > 3) bad = bad.substr(0, 3);
        return Fail(Error::Kind("invalid URL escape " + Quote(bad), "url.EscapeError"));
      }
      // Percent-encoding in a host may only stand for non-ASCII bytes (RFC 6874 allows %25
      // in a zone).
      int v = Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]);
      // A first digit below 8 means an ASCII byte. In a host "%41" is refused, "%C3" is accepted,
      // and "%25" is let through.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(Error::Kind("invalid URL escape " + Quote(s.substr(i, 3)), "url.EscapeError"));
      }
      // A zone may escape '%', a space, or a byte that could stand bare in a host: "%41" passes,
      // while "%2F" is refused.
      if (mode == Mode::kZone && s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
        return Fail(Error::Kind("invalid URL escape " + Quote(s.substr(i, 3)), "url.EscapeError"));
      }
      i += 3;
    } else {
      // Bare bytes are checked only in hosts and zones. Bytes from 0x80 up pass, so a name in raw
      // UTF-8 is accepted while a bare space is not.
      if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
        return Fail(Error::Kind("invalid character " + Quote(s.substr(i, 1)) + " in host name",
                                "url.InvalidHostError"));
      }
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      // Skips the two digits; the loop's own step passes the '%'. The first pass guarantees that
      // they exist.
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whether c may stand unescaped in an already escaped text of the given mode.
bool ValidEncodedByte(unsigned char c, Mode mode) {
  if (IsSubDelim(c)) return true;
  switch (c) {
    case ':':
    case '@':
    case '[':
    case ']':
    // A percent sign counts as valid because it begins an escape. Whether two hex digits follow is
    // left to Unescape.
    case '%':
      return true;
    default:
      return !ShouldEscape(c, mode);
  }
}

bool ValidEncoded(std::string_view s, Mode mode) {
  return std::all_of(s.begin(), s.end(), [mode](unsigned char c) { return ValidEncodedByte(c, mode); });
}

// The text includes its colon: "", ":" and ":80" are valid, "80" is not. Only digits are required,
// without a range check; ValidPort is the one that checks the range.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c) || IsSubDelim(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '%':
      // ParseAuthority splits at the last '@', so earlier ones can still be in the user
      // information.
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool ContainsCtl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < ' ' || c == 0x7f; });
}

// Splits off "scheme:" when the text starts with a valid scheme.
Status GetScheme(std::string_view raw, std::string* scheme, std::string_view* rest) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must begin with a letter, so "1a:b" has none and is left whole for the later
      // steps.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      *scheme = std::string(raw.substr(0, i));
      *rest = raw.substr(i + 1);
      return {};
    }
    break;
  }
  // Reached when another character, or the end, comes before any colon, as in "/a:b" or "abc".
  // That is not an error: the whole text becomes the rest.
  scheme->clear();
  *rest = raw;
  return {};
}

// Returns the host decoded, with its brackets and port still on it; Hostname and Port take them
// apart later.
Expected<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) return Fail("invalid port " + Quote(colon_port) + " after host");
    // The zone has looser rules, so the three pieces are decoded separately. In
    // "[fe80::1%25en0]:80" they are "[fe80::1", "%25en0" and "]:80", which join to
    // "[fe80::1%en0]:80".
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) return h1;
      auto h2 = Unescape(host.substr(zone, i - zone), Mode::kZone);
      if (!h2) return h2;
      auto h3 = Unescape(host.substr(i), Mode::kHost);
      if (!h3) return h3;
      return *h1 + *h2 + *h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) return Fail("invalid port " + Quote(colon_port) + " after host");
  }
  return Unescape(host, Mode::kHost);
}

Status ParseAuthority(std::string_view authority, URL* u) {
  // The last '@' separates the host: "a@b@h" has the user information "a@b" and the host "h".
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return std::unexpected(host.error());
  u->host = *host;
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return Fail("net/url: invalid userinfo");
  // The first colon ends the name, so "u:p:q" has the password "p:q". Without a colon the user is
  // made by User, which takes no password; "u:" goes to UserPassword with an empty one.
  size_t colon = info.find(':');
  if (colon == std::string_view::npos) {
    auto name = Unescape(info, Mode::kUserPassword);
    if (!name) return std::unexpected(name.error());
    u->user = User(*name);
  } else {
    auto name = Unescape(info.substr(0, colon), Mode::kUserPassword);
    if (!name) return std::unexpected(name.error());
    auto pass = Unescape(info.substr(colon + 1), Mode::kUserPassword);
    if (!pass) return std::unexpected(pass.error());
    u->user = UserPassword(*name, *pass);
  }
  return {};
}

// With via_request the text must be an absolute URL or an absolute path: an empty text and a
// relative path are refused, and "//h/x" without a scheme is read as a path.
Expected<URL> ParseInner(std::string_view raw, bool via_request) {
  URL u;
  if (ContainsCtl(raw)) return Fail("net/url: invalid control character in URL");
  if (raw.empty() && via_request) return Fail("empty url");
  // The asterisk form of a request target, as in "OPTIONS *". It would otherwise be refused as a
  // relative path under via_request.
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest;
  if (auto st = GetScheme(raw, &u.scheme, &rest); !st) return std::unexpected(st.error());
  u.scheme = ascii::Lower(u.scheme);
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // A scheme followed by something that is not a path: "mailto:x", or "host:9076".
      u.opaque = std::string(rest);
      return u;
    }
    if (via_request) return Fail("invalid URI for request");
    // "a:b/c" without a scheme would be misread on the way back.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  bool slash2 = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  bool slash3 = slash2 && rest.size() >= 3 && rest[2] == '/';
  if ((!u.scheme.empty() || (!via_request && !slash3)) && slash2) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    if (auto st = ParseAuthority(authority, &u); !st) return std::unexpected(st.error());
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    // Remembers that "file:/x" had no "//", so that String does not add it.
    u.omit_host = true;
  }
  if (auto st = u.SetPath(rest); !st) return std::unexpected(st.error());
  return u;
}

Error ParseError(std::string_view raw, const Error& cause) {
  return Error::Wrap("parse " + Quote(raw) + ": " + cause.message(), cause);
}

// Joins a reference's path to the base path and removes the dot segments. Base "/a/b/c" with
// "../d" gives "/a/b/../d" and then "/a/d". Both arguments are escaped paths, so an encoded slash
// does not split a segment.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    // A relative reference replaces what follows the last slash of the base; a base without a
    // slash contributes nothing.
    full = std::string(base.substr(0, i == std::string_view::npos ? 0 : i + 1)) + std::string(ref);
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";
  // The result is built behind an extra slash. An absolute path begins with an empty segment, so
  // "/a" grows as "//a" and the spare slash is dropped at the end.
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t i = remaining.find('/');
    found = i != std::string_view::npos;
    elem = found ? remaining.substr(0, i) : remaining;
    remaining = found ? remaining.substr(i + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    // Drops the last segment: "//a/b" becomes "//a". With nothing left to drop, dst returns to
    // "/", so ".." cannot climb above the root.
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  // A final dot segment names a directory, so "/a/b/.." ends as "/a/" and not "/a".
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

Status SetFragment(URL* u, std::string_view f) {
  auto frag = Unescape(f, Mode::kFragment);
  if (!frag) return std::unexpected(frag.error());
  u->fragment = *frag;
  // The raw form is kept only when escaping the decoded text would not give it back. "a%2Fb"
  // decodes to "a/b", which Escape leaves as it is, so the raw text is stored.
  u->raw_fragment = Escape(*frag, Mode::kFragment) == f ? "" : std::string(f);
  return {};
}

}  // namespace

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Pass valid UTF-8 sequences through; escape stray bytes as Go does.
    int len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    // A sequence passes only when all its continuation bytes lie within s. A lone 0xC3 at the end
    // is written as \xc3.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (ok) {
      out.append(s.substr(i, len));
      // The loop's own step adds the last one.
      i += len - 1;
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
  return out;
}

std::string Userinfo::String() const {
  std::string s = Escape(username, Mode::kUserPassword);
  // The colon depends on password_set and not on the text, so an empty password still prints as
  // "name:".
  if (password_set) s += ":" + Escape(password, Mode::kUserPassword);
  return s;
}

std::string Values::Get(std::string_view key) const {
  auto it = values_.find(key);
  // An absent key and an empty value both give an empty text; Has tells them apart.
  return it == values_.end() || it->second.empty() ? std::string() : it->second.front();
}
void Values::Set(std::string key, std::string value) { values_[std::move(key)] = {std::move(value)}; }
void Values::Add(std::string key, std::string value) { values_[std::move(key)].push_back(std::move(value)); }
void Values::Del(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}
bool Values::Has(std::string_view key) const { return values_.find(key) != values_.end(); }
std::vector<std::string>* Values::Find(std::string_view key) {
  auto it = values_.find(key);
  // The pointer leads into the stored values, so changes through it take effect directly. It is no
  // longer valid once Del removes the key.
  return it == values_.end() ? nullptr : &it->second;
}
std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, vals] : values_) {
    std::string k = QueryEscape(key);
    // A key with several values is written once for each, as in "a=1&a=2"; a key with an empty
    // list writes nothing.
    for (const auto& v : vals) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

std::string EncodeFirstValuesOnce(const Values& q) {
  Values once;
  for (const auto& [k, vs] : q.map()) {
    if (vs.empty()) continue;
    // Decoding first keeps an already escaped value from being escaped twice: "a%20b" becomes "a
    // b" and goes out as "a%20b" again. A value that does not decode, such as "100%", is taken
    // literally and goes out as "100%25".
    auto dec = PathUnescape(vs.front());
    once.Set(k, dec ? *dec : vs.front());
  }
  std::string out;
  for (char c : once.Encode()) {
    // Each '+' in the encoded text stands for a space, since a literal one was written as %2B; the
    // replacement therefore changes no value.
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// A bad pair is skipped and parsing goes on, with only the first error kept. "a=1&b;c=2&d" yields
// a with "1", d with an empty value, and the semicolon error.
ParsedQuery ParseQuery(std::string_view query) {
  ParsedQuery result;
  while (!query.empty()) {
    std::string_view key = query;
    size_t amp = query.find('&');
    if (amp == std::string_view::npos) {
      query = {};
    } else {
      key = query.substr(0, amp);
      query = query.substr(amp + 1);
    }
    if (key.find(';') != std::string_view::npos) {
      if (!result.error) result.error = Error("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    std::string_view value;
    // Only the first '=' separates, so "a=b=c" has the value "b=c".
    if (size_t eq = key.find('='); eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    auto k = QueryUnescape(key);
    if (!k) {
      if (!result.error) result.error = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!result.error) result.error = v.error();
      continue;
    }
    result.values.Add(std::move(*k), std::move(*v));
  }
  return result;
}

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
Expected<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }
Expected<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }

bool ValidPort(std::string_view port) {
  if (port.empty()) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so a long run of digits stops here before value can overflow.
    // Leading zeros are accepted: "0080" is 80.
    if (value > 65535) return false;
  }
  return value >= 1;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  // A colon in the host means an IPv6 address, which needs brackets to set it apart from the port.
  // The host must come without them, or they would be doubled.
  if (host.find(':') != std::string_view::npos) {
    out = "[" + std::string(host) + "]";
  } else {
    out = std::string(host);
  }
  return out + ":" + std::string(port);
}

void SplitHostPort(std::string_view host_port, std::string* host, std::string* port) {
  std::string_view h = host_port;
  std::string_view p;
  size_t colon = h.rfind(':');
  // The last colon counts only when digits or nothing follow it. "[::1]:80" splits into "::1" and
  // "80", while in "[::1]" the tail ":1]" is no port, so only the brackets are removed.
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    p = h.substr(colon + 1);
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (host) *host = std::string(h);
  if (port) *port = std::string(p);
}

Expected<URL> Parse(std::string_view raw) {
  std::string_view before = raw;
  std::string_view frag;
  bool has_frag = false;
  // The fragment goes first, since it may itself hold '?', '/' or ':' that would mislead the later
  // steps.
  if (size_t i = raw.find('#'); i != std::string_view::npos) {
    before = raw.substr(0, i);
    frag = raw.substr(i + 1);
    has_frag = true;
  }
  auto u = ParseInner(before, false);
  if (!u) return Fail(ParseError(raw, u.error()));
  if (has_frag) {
    if (auto st = SetFragment(&*u, frag); !st) return Fail(ParseError(raw, st.error()));
  }
  return u;
}

Expected<URL> ParseRequestURI(std::string_view raw) {
  // A '#' is not split off here; it stays in the path or the query.
  auto u = ParseInner(raw, true);
  if (!u) return Fail(ParseError(raw, u.error()));
  return u;
}

Status URL::SetPath(std::string_view escaped) {
  auto p = Unescape(escaped, Mode::kPath);
  if (!p) return std::unexpected(p.error());
  path = *p;
  // "/a%2Fb" decodes to "/a/b" but escapes back to "/a/b", so the raw text is kept to preserve the
  // encoded slash. When the escaped text is malformed, both fields keep their former values.
  raw_path = Escape(path, Mode::kPath) == escaped ? "" : std::string(escaped);
  return {};
}

std::string URL::EscapedPath() const {
  if (!raw_path.empty()) {
    auto p = Unescape(raw_path, Mode::kPath);
    // The raw path counts only while it still decodes to path. If a caller assigned path directly,
    // the stale raw text is ignored and the path is escaped afresh.
    if (p && *p == path) {
      if (ValidEncoded(raw_path, Mode::kPath)) return raw_path;
      // Escaping the decoded path would lose what only the raw path says, such as an encoded
      // slash: "/%2F\xa3@host/x" would print as "//%A3@host/x", which reads back with the host
      // "%A3@host". The raw path keeps its escapes; only the bytes it holds bare are escaped.
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string out;
      out.reserve(raw_path.size() + 8);
      for (unsigned char c : raw_path) {
        if (ValidEncodedByte(c, Mode::kPath)) {
          out.push_back(static_cast<char>(c));
        } else {
          out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
      }
      return out;
    }
  }
  // Escape would turn the asterisk into %2A.
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto f = Unescape(raw_fragment, Mode::kFragment);
    // The same rule as for the path: a raw fragment that no longer matches the decoded one is
    // passed over.
    if (f && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf.push_back(':');
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) buf += "//";
        if (user) {
          buf += user->String();
          buf.push_back('@');
        }
        if (!host.empty()) buf += Escape(host, Mode::kHost);
      }
    }
    std::string p = EscapedPath();
    // Without this slash a relative path would run into the host: "h" and "x" would print as
    // "//hx".
    if (!p.empty() && p[0] != '/' && !host.empty()) buf.push_back('/');
    if (buf.empty()) {
      // A first segment with a colon would read back as a scheme.
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) {
    buf.push_back('?');
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf.push_back('#');
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Redacted(std::string_view mask) const {
  if (user && user->password_set) {
    // The mask is written as given, not escaped, so that a log shows it literally.
    URL copy = *this;
    // Consists of letters only, so Escape leaves it unchanged and the search below can find it.
    copy.user->password = "kivoRedactedPasswordMarker";
    std::string s = copy.String();
    // The ':' and '@' tie the match to the password's place, as both are escaped inside a user
    // name. With an opaque URL no user is printed, so nothing is found and the text is returned as
    // it is.
    size_t at = s.find(":kivoRedactedPasswordMarker@");
    if (at != std::string::npos)
      s.replace(at + 1, std::string_view("kivoRedactedPasswordMarker").size(), mask);
    return s;
  }
  return String();
}

std::string URL::Hostname() const {
  std::string h;
  SplitHostPort(host, &h, nullptr);
  return h;
}

std::string URL::Port() const {
  std::string p;
  SplitHostPort(host, nullptr, &p);
  return p;
}

std::string URL::Origin() const {
  const std::string s = ascii::Lower(scheme);
  std::string p = Port();
  if (p.empty()) p = s == "https" ? "443" : s == "http" ? "80" : "";
  return s + "://" + ascii::Lower(Hostname()) + ":" + p;
}

std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

// A malformed pair is dropped silently here; ParseQuery itself also gives the error.
Values URL::Query() const { return ParseQuery(raw_query).values; }

URL URL::ResolveReference(const URL& ref) const {
  URL u = ref;
  if (ref.scheme.empty()) u.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // Dot segments of an absolute reference are removed too (RFC 3986 5.2.2).
    (void)u.SetPath(ResolvePath(ref.EscapedPath(), ""));
    return u;
  }
  if (!ref.opaque.empty()) {
    u.user.reset();
    u.host.clear();
    u.path.clear();
    return u;
  }
  // Only a reference with neither path nor query inherits the base's query. "#x" keeps it and
  // changes the fragment, while "?z=2" keeps the path alone.
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    u.raw_query = raw_query;
    if (ref.fragment.empty()) {
      u.fragment = fragment;
      u.raw_fragment = raw_fragment;
    }
  }
  u.host = host;
  u.user = user;
  (void)u.SetPath(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return u;
}

Expected<URL> URL::Parse(std::string_view ref) const {
  // The qualified name picks the free function; a plain Parse would find this method again. The
  // reference may be relative, and its parse error is returned unchanged.
  auto r = url::Parse(ref);
  if (!r) return r;
  return ResolveReference(*r);
}

}  // namespace kivo::url
