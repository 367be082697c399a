/*
 * Reads version strings into numbers and prerelease identifiers and orders them by precedence.
 * Parse cuts off the build part, then the prerelease, and checks what is left as up to three
 * numbers. Compare parses both sides afresh and relies on Parse having refused leading zeros when
 * ComparePrerelease ranks digit strings by length.
 */
#include "platform/semver/semver.h"

#include <cctype>

#include "platform/ascii/ascii.h"

namespace kivo::semver {

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A numeric part: digits without a leading zero, small enough to hold.
std::optional<unsigned long long> Number(std::string_view s) {
  // The limit of 18 digits keeps the sum below from overflowing, as 999999999999999999 fits easily
  // in 64 bits.
  if (!AllDigits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  unsigned long long n = 0;
  for (char c : s) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

bool IdentChars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

int ComparePrerelease(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A version without a prerelease ranks above the same version with one.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = AllDigits(a[i]), bn = AllDigits(b[i]);
    if (an && bn) {
      // Digit strings without leading zeros rank by length first, so 9 comes before 10 and no
      // identifier is too long to compare.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  // When all shared identifiers are equal the longer list ranks higher: rc comes before rc.1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> Parse(std::string_view text) {
  if (text.size() < 2 || text[0] != 'v') return std::nullopt;
  std::string_view rest = text.substr(1);
  std::string_view build, pre;
  bool has_build = false, has_pre = false;
  // The plus sign is looked for first because a build part may itself contain a dash, as in
  // v1.2.3+a-b, which would otherwise be read as a prerelease.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  auto core = ascii::Split(rest, '.');
  if (core.size() > 3) return std::nullopt;
  if (core.size() < 3 && (has_pre || has_build)) return std::nullopt;
  Version v;
  unsigned long long* slots[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < core.size(); ++i) {
    auto n = Number(core[i]);
    if (!n) return std::nullopt;
    *slots[i] = *n;
  }
  if (has_pre) {
    for (auto id : ascii::Split(pre, '.')) {
      if (!IdentChars(id)) return std::nullopt;
      if (AllDigits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.prerelease.emplace_back(id);
    }
  }
  // Build identifiers are checked but not stored, so versions that differ only in them compare as
  // equal.
  if (has_build) {
    for (auto id : ascii::Split(build, '.'))
      if (!IdentChars(id)) return std::nullopt;
  }
  return v;
}

bool IsValid(std::string_view text) { return Parse(text).has_value(); }

int Compare(std::string_view a, std::string_view b) {
  auto va = Parse(a), vb = Parse(b);
  if (!va || !vb) return va.has_value() == vb.has_value() ? 0 : (va ? 1 : -1);
  // Compares instead of subtracting, since an unsigned difference would wrap around.
  auto cmp = [](unsigned long long x, unsigned long long y) { return x == y ? 0 : (x < y ? -1 : 1); };
  if (int c = cmp(va->major, vb->major)) return c;
  if (int c = cmp(va->minor, vb->minor)) return c;
  if (int c = cmp(va->patch, vb->patch)) return c;
  return ComparePrerelease(va->prerelease, vb->prerelease);
}

}  // namespace kivo::semver
