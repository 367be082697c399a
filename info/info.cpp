/*
 * Derives the API version a build speaks by default from its build date, and hands out the texts
 * fixed when the program is built. A date that fails the shape or range checks is replaced by the
 * current UTC month. The month is then taken back to the nearest of four fixed months.
 */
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
std::string defaultAPIVersionFrom(std::string_view build_date) {
  // "YYYY-MM-DDTHH:MM:SSZ", read by hand: every run reads it, and the check needs nothing of
  // the C library's scanner.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  bool ok = build_date.size() == kShape.size();
  for (std::size_t i = 0; ok && i < kShape.size(); ++i) {
    const char c = build_date[i];
    ok = kShape[i] == 'd' ? c >= '0' && c <= '9' : c == kShape[i];
  }
  // Call this only after the shape check has passed: it subtracts '0' without looking and relies
  // on digits at those places.
  auto number = [build_date](std::size_t at, std::size_t digits) {
    int n = 0;
    for (std::size_t i = at; i < at + digits; ++i) n = n * 10 + (build_date[i] - '0');
    return n;
  };
  int year = 0, month = 0;
  if (ok) {
    year = number(0, 4);
    month = number(5, 2);
    const int day = number(8, 2), hh = number(11, 2), mm = number(14, 2), ss = number(17, 2);
    ok = month >= 1 && month <= 12 && day >= 1 && day <= 31 && hh < 24 && mm < 60 && ss < 61;
  }
  if (!ok) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
  }
  // The months run from late to early, so the first hit is the latest one: June 2024 gives
  // 2024-05, while January 2024 passes all four and gives 2023-11.
  for (int m : {11, 8, 5, 2}) {
    if (month >= m) return fmt::format("{:04d}-{:02d}", year, m);
  }
  return fmt::format("{:04d}-11", year - 1);
}

std::string DefaultAPIVersion(const BuildInfo& build) { return defaultAPIVersionFrom(build.date); }

std::string_view BuiltVersion() { return KIVO_VERSION; }
std::string_view BuiltCommit() { return KIVO_COMMIT; }
std::string_view BuiltDate() { return KIVO_BUILD_DATE; }

}  // namespace kivo::info
