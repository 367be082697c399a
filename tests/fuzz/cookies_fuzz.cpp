// Set-Cookie lines from any server: parsed, stored, listed, saved and loaded again without
// crashing, and a saved jar always loads. The jar's file lies in a folder of the process,
// removed when it ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cookies/cookies.h"
#include "platform/url/url.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the request URL, the others Set-Cookie values.
  std::vector<std::string> lines;
  std::string_view first = text.substr(0, text.find('\n'));
  std::string_view rest = first.size() < text.size() ? text.substr(first.size() + 1) : std::string_view();
  while (!rest.empty()) {
    auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    (void)kivo::cookies::ParseSetCookie(lines.back());
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  auto u = kivo::url::Parse("https://a.example.com/" + std::string(first));
  if (!u) return 0;
  kivo::cookies::Jar jar;
  jar.SetCookies(*u, lines);
  (void)kivo::cookies::CookieHeader(jar.Cookies(*u));
  static const std::string path = kivo::fuzz::TemporaryHome() + "/jar";
  if (jar.Save(path)) {
    kivo::cookies::Jar back;
    if (!back.Load(path)) std::abort();
  }
  return 0;
}
