#include "info/info.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

#ifndef KIVO_VERSION
#define KIVO_VERSION "dev"
#endif
#ifndef KIVO_COMMIT
#define KIVO_COMMIT ""
#endif
#ifndef KIVO_BUILD_DATE
#define KIVO_BUILD_DATE ""
#endif

namespace kivo::info {
namespace {
struct Info {
  std::string version, commit, date;
};
Info& Stored() {
  static Info info;
  return info;
}
}  // namespace

void SetInfo(std::string version, std::string commit, std::string build_date) {
  Stored() = {std::move(version), std::move(commit), std::move(build_date)};
}
const std::string& Version() { return Stored().version; }
const std::string& Commit() { return Stored().commit; }
const std::string& BuildDate() { return Stored().date; }

std::string defaultAPIVersionFrom(std::string_view build_date) {
  int year = 0, month = 0, day = 0, hh = 0, mm = 0, ss = 0;
  char t = 0, z = 0;
  std::string text(build_date);
  bool ok = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day, &t, &hh, &mm, &ss, &z) == 8 &&
            t == 'T' && z == 'Z' && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hh < 24 && mm < 60 &&
            ss < 61 && text.size() == 20;
  if (!ok) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
  }
  for (int m : {11, 8, 5, 2}) {
    if (month >= m) return fmt::format("{:04d}-{:02d}", year, m);
  }
  return fmt::format("{:04d}-11", year - 1);
}

std::string DefaultAPIVersion() { return defaultAPIVersionFrom(BuildDate()); }

std::string_view BuiltVersion() { return KIVO_VERSION; }
std::string_view BuiltCommit() { return KIVO_COMMIT; }
std::string_view BuiltDate() { return KIVO_BUILD_DATE; }

}  // namespace kivo::info
