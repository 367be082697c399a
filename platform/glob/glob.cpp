/*
 * Tests names against shell-style patterns and lists the paths on disk that fit one. Match cuts
 * the pattern at its stars with ScanChunk and tries each piece on the name with MatchChunk,
 * sliding the piece forward when a star came before it. Glob hands the pattern to a Globber, which
 * expands the folder part first, recursively when that part holds wildcards, then filters each
 * folder's entries through Match. A malformed pattern is an error, while a folder that is missing
 * or cannot be opened just adds no matches.
 */
#include "platform/glob/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace kivo::glob {
using errors::Fail;
namespace {

Error BadPattern() { return Error::Kind(std::string(kBadPattern), "glob.bad-pattern"); }

// One UTF-8 code point from s (a stray byte counts as one, as Go's RuneError of width 1).
uint32_t DecodeRune(std::string_view s, size_t* n, bool* bad) {
  *bad = false;
  // Needs a non-empty s. The high bits of the first byte give the length: for 0xC3 0xA9, 0xC3 >> 5
  // is 6, so two bytes, and (0x03 << 6) | 0x29 gives 0xE9.
  unsigned char c = s[0];
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || static_cast<size_t>(len) > s.size()) {
    *n = 1;
    *bad = true;
    return 0xFFFD;
  }
  uint32_t r = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
  for (int i = 1; i < len; ++i) {
    unsigned char cc = s[i];
    if ((cc & 0xc0) != 0x80) {
      *n = 1;
      *bad = true;
      return 0xFFFD;
    }
    r = r << 6 | (cc & 0x3f);
  }
  *n = len;
  return r;
}

// Splits off the leading stars and the text up to the next star outside a class: "**ab[*]c*d"
// gives star, chunk "ab[*]c" and rest "*d".
void ScanChunk(std::string_view pattern, bool* star, std::string_view* chunk, std::string_view* rest) {
  *star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    *star = true;
  }
  bool in_range = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // The escaped character is skipped, so "\*" does not end the chunk; a lone backslash at the
      // end stays in for MatchChunk to refuse.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  *chunk = pattern.substr(0, i);
  *rest = pattern.substr(i);
}

// Reads one end of a class range. A bare '-' or ']' is refused here and has to be escaped.
Status GetEsc(std::string_view* chunk, uint32_t* r) {
  if (chunk->empty() || (*chunk)[0] == '-' || (*chunk)[0] == ']') return Fail(BadPattern());
  if ((*chunk)[0] == '\\') {
    chunk->remove_prefix(1);
    if (chunk->empty()) return Fail(BadPattern());
  }
  size_t n;
  bool bad;
  *r = DecodeRune(*chunk, &n, &bad);
  chunk->remove_prefix(n);
  // A class still needs its ']', so running out of chunk is an error; success therefore leaves at
  // least one character, which MatchChunk reads without checking.
  if (bad || chunk->empty()) return Fail(BadPattern());
  return {};
}

// Matches chunk at the start of s; gives the rest of s. The whole chunk is read even after a
// mismatch, so that a malformed chunk is always reported.
Expected<bool> MatchChunk(std::string_view chunk, std::string_view s, std::string_view* rest) {
  bool failed = false;
  while (!chunk.empty()) {
    // Set before the switch, so every branch guarded by !failed may read s[0].
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        uint32_t r = 0;
        if (!failed) {
          size_t n;
          bool bad;
          r = DecodeRune(s, &n, &bad);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        while (true) {
          // A ']' closes the class only after one range has been read, so "[]" reaches GetEsc and
          // is refused.
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          uint32_t lo, hi;
          if (auto st = GetEsc(&chunk, &lo); !st) return std::unexpected(st.error());
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (auto st = GetEsc(&chunk, &hi); !st) return std::unexpected(st.error());
          }
          // A reversed range such as "z-a" is well formed but matches nothing.
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        // For "[^a]", 'a' gives match and negated both true, a mismatch; 'b' gives false and true,
        // which passes.
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          size_t n;
          bool bad;
          DecodeRune(s, &n, &bad);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return Fail(BadPattern());
        [[fallthrough]];
      default:
        // Literals are compared byte by byte, which also covers multi-byte characters.
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return false;
  *rest = s;
  return true;
}

// The backslash counts because only Match strips escapes; a plain lstat would look for the
// backslash itself.
bool HasMeta(std::string_view path) { return path.find_first_of("*?[\\") != std::string_view::npos; }

// Go's filepath.Clean for "/"-separated paths.
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." cancels a real element ("a/../b" is "b"), is kept at the start of a relative path,
      // and is dropped at the root ("/../a" is "/a").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view dir, std::string_view name) {
  // Adding the slash to an empty dir would make the name absolute.
  if (dir.empty()) return Clean(name);
  std::string joined(dir);
  joined.push_back('/');
  joined.append(name);
  return Clean(joined);
}

class Globber {
 public:
  explicit Globber(std::string_view base) : base_(base) {}

  Expected<std::vector<std::string>> Run(std::string_view pattern, int depth) {
    // Matching against an empty name checks the whole pattern's syntax, so a malformed one fails
    // even when no file would have been looked at.
    if (auto m = Match(pattern, ""); !m) return std::unexpected(m.error());
    if (!HasMeta(pattern)) {
      struct stat st;
      // lstat lets a dangling link count as present.
      if (lstat(OnDisk(pattern).c_str(), &st) != 0) return std::vector<std::string>();
      return std::vector<std::string>{std::string(pattern)};
    }
    size_t slash = pattern.rfind('/');
    std::string_view dir =
        slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    std::string clean_dir = dir.empty() ? "." : dir == "/" ? "/" : std::string(dir.substr(0, dir.size() - 1));
    std::vector<std::string> matches;
    if (!HasMeta(clean_dir)) {
      if (auto st = InDir(clean_dir, file, &matches); !st) return std::unexpected(st.error());
      return matches;
    }
    // Each level strips one element from the pattern; the depth limit bounds the recursion.
    if (clean_dir == pattern || depth > 10000) return Fail(BadPattern());
    auto dirs = Run(clean_dir, depth + 1);
    if (!dirs) return dirs;
    for (const auto& d : *dirs) {
      if (auto st = InDir(d, file, &matches); !st) return std::unexpected(st.error());
    }
    return matches;
  }

 private:
  // The base is used only to reach the disk and only for relative paths, so results come back
  // without it.
  std::string OnDisk(std::string_view path) const {
    if (base_.empty() || (!path.empty() && path[0] == '/')) return std::string(path);
    std::string p(base_);
    p.push_back('/');
    p.append(path);
    return p;
  }

  Status InDir(const std::string& dir, std::string_view pattern, std::vector<std::string>* out) {
    std::string disk = OnDisk(dir);
    struct stat st;
    if (stat(disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    DIR* d = opendir(disk.c_str());
    if (!d) return {};
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    closedir(d);
    // readdir promises no order; sorting makes the matches within a folder repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      auto m = Match(pattern, n);
      if (!m) return std::unexpected(m.error());
      if (*m) out->push_back(Join(dir, n));
    }
    return {};
  }

  std::string base_;
};

}  // namespace

Expected<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star;
    std::string_view chunk;
    ScanChunk(pattern, &star, &chunk, &pattern);
    if (star && chunk.empty()) {
      // A trailing star matches the rest unless it holds a separator.
      return name.find('/') == std::string_view::npos;
    }
    std::string_view t;
    auto ok = MatchChunk(chunk, name, &t);
    // The last chunk must use up the name; earlier ones may leave a remainder for the chunks after
    // them.
    if (ok && *ok && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    if (!ok) return ok;
    bool matched_later = false;
    if (star) {
      // The star takes name[0..i] and the chunk is tried right after it; stopping at '/' keeps a
      // star within one path element.
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        auto ok2 = MatchChunk(chunk, name.substr(i + 1), &t);
        if (!ok2) return ok2;
        if (*ok2) {
          // With "*a" on "aba", the first 'a' leaves "ba" over, so the search goes on to the last
          // one.
          if (pattern.empty() && !t.empty()) continue;
          name = t;
          matched_later = true;
          break;
        }
      }
    }
    if (matched_later) continue;
    // No match: the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      ScanChunk(pattern, &star, &chunk, &pattern);
      std::string_view unused;
      if (auto bad = MatchChunk(chunk, "", &unused); !bad) return bad;
    }
    return false;
  }
  // False here only for an empty pattern with a non-empty name.
  return name.empty();
}

Expected<std::vector<std::string>> Glob(std::string_view base, std::string_view pattern) {
  return Globber(base).Run(pattern, 0);
}

}  // namespace kivo::glob
