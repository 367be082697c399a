// The app listings of a direct engine and of the on-premise Windows edition's repository
// service, in the form the print mode asks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/log/print_mode.h"
#include "pavo/records.h"

namespace kivo::printer {

// JSON: the apps as records with the keys id, name, title, lastModifiedTime, lastReloadTime,
// fileSize and readOnly. Bash mode: the names; quiet mode: the ids; else a table with ID, NAME,
// LAST RELOADED, READ-ONLY and TITLE.
void PrintApps(const std::vector<pavo::DocListEntry>& apps, const log::PrintMode& mode);

// The body of the repository's app list: in JSON mode as received (re-indented); in bash or
// quiet mode the ids; else a table with ID and NAME. A body that does not decode lists what did.
void PrintAppsRestZAM(std::string_view body, const log::PrintMode& mode);

// A serial day number (days since 1899-12-30, fractions for the time of day) as an RFC 3339
// time in UTC, to the whole second.
std::string serialTimeToString(double serial);

}  // namespace kivo::printer
