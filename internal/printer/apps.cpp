/*
 * Writes app lists to the print mode's standard output. Records that are already decoded go to
 * PrintApps, which assembles its own JSON text when JSON is wanted. A raw response body goes to
 * PrintAppsRestZAM, which decodes it only when JSON is not wanted. Both test JSON mode first, so
 * it wins over bash and quiet mode, and the table is what remains.
 */
#include "internal/printer/apps.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "internal/printer/printer.h"
#include "platform/ascii/ascii.h"
#include "platform/json/encode.h"

namespace kivo::printer {

namespace {

struct ZamApp {
  std::string id;
  std::string name;
};

// The member named exactly `key`, else the first whose name matches without regard to case.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  // With both "ID" and "id" present, a lookup of "id" takes "id". The result points into `object`
  // and is valid only while that lives.
  auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (ascii::EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

// What decodes of the list: an element or member of the wrong kind stays empty, as a lenient
// reader of the listing leaves it, and a body that is not JSON lists nothing.
std::vector<ZamApp> DecodeZamApps(std::string_view body) {
  std::vector<ZamApp> out;
  // With exceptions off, a parse failure comes back as a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return out;
  for (const auto& e : doc) {
    ZamApp app;
    if (e.is_object()) {
      // An exact match of the wrong kind is not replaced by another spelling: {"id":7,"ID":"x"}
      // leaves the id empty.
      if (const auto* id = Member(e, "id"); id && id->is_string()) app.id = id->get<std::string>();
      if (const auto* name = Member(e, "name"); name && name->is_string())
        app.name = name->get<std::string>();
    }
    // Pushed even when nothing was read, so [{"id":"a"},7] gives two entries, the second blank.
    out.push_back(std::move(app));
  }
  return out;
}

std::string DocEntriesJSON(const std::vector<pavo::DocListEntry>& apps) {
  std::string out = "[";
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const auto& a = apps[i];
    if (i) out += ',';
    out += "{\"id\":" + json::QuoteString(a.kDocId);
    out += ",\"name\":" + json::QuoteString(a.kDocName);
    out += ",\"title\":" + json::QuoteString(a.kTitle);
    // Needs no escaping: the time text holds only digits, '-', ':', 'T' and 'Z'.
    out += ",\"lastModifiedTime\":\"" + serialTimeToString(a.kFileTime.value) + "\"";
    out += ",\"lastReloadTime\":" + json::QuoteString(a.kLastReloadTime);
    out += ",\"fileSize\":" + a.kFileSize.MarshalJSON();
    out += ",\"readOnly\":";
    out += a.kReadOnly ? "true" : "false";
    out += '}';
  }
  return out + "]";
}

}  // namespace

std::string serialTimeToString(double serial) {
  using namespace std::chrono;
  // 25569 is the serial number of 1970-01-01, so 25569.5 gives 0.5 * 86400 = 43200 seconds,
  // printed as 1970-01-01T12:00:00Z.
  const double seconds_since_epoch = (serial - 25569) * 86400;
  const auto secs = sys_seconds(seconds(static_cast<int64_t>(std::trunc(seconds_since_epoch))));
  // Rounding down rather than toward zero keeps the time of day from going negative before 1970:
  // 25568.75 is -21600 seconds, which falls on 1969-12-31 at 18:00:00.
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(secs - day);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                     static_cast<int>(time.seconds().count()));
}

void PrintApps(const std::vector<pavo::DocListEntry>& apps, const log::PrintMode& mode) {
  std::ostream& w = mode.Stdout();
  if (mode.JsonMode()) {
    qprint(w, log::FormatAsJSON(log::RawJSON{DocEntriesJSON(apps)}));
    return;
  }
  if (mode.BashMode()) {
    for (const auto& a : apps) PrintToBashComp(w, a.kDocName);
    return;
  }
  if (mode.QuietMode()) {
    for (const auto& a : apps) PrintToBashComp(w, a.kDocId);
    return;
  }
  TabWriter t(w, 0, 0, 5, ' ');
  t.Write("ID\tNAME\tLAST RELOADED\tREAD-ONLY\tTITLE\n");
  for (const auto& a : apps) {
    t.Write(a.kDocId + "\t" + a.kDocName + "\t" + a.kLastReloadTime + "\t" +
            (a.kReadOnly ? "true" : "false") + "\t" + a.kTitle + "\n");
  }
  t.Flush();
}

void PrintAppsRestZAM(std::string_view body, const log::PrintMode& mode) {
  std::ostream& w = mode.Stdout();
  if (mode.JsonMode()) {
    qprint(w, log::FormatAsJSON(log::RawJSON{body}));
    return;
  }
  std::vector<ZamApp> apps = DecodeZamApps(body);
  // Bash mode gives ids here, while in PrintApps it gives names.
  if (mode.BashMode() || mode.QuietMode()) {
    for (const auto& a : apps) PrintToBashComp(w, a.id);
    return;
  }
  TabWriter t(w, 0, 0, 5, ' ');
  t.Write("ID\tNAME\n");
  for (const auto& a : apps) t.Write(a.id + "\t" + a.name + "\n");
  t.Flush();
}

}  // namespace kivo::printer
