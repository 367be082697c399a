// The machine and the process the program runs in: the user, the host's name, the working
// folder and the file the program was started from.
#pragma once

#include <expected>
#include <string>

namespace kivo::host {

// The name of the effective user, or the user id as a number when the id has no entry in the
// user database; on failure the error number of the lookup.
std::expected<std::string, int> UserName();
// The host's name; on failure the errno.
std::expected<std::string, int> HostName();
// The working folder; empty when it cannot be told (it was removed, or its path is too long).
std::string WorkingFolder();
// The path the process was started from as the system handed it over (also under a tracer,
// where /proc/self/exe names the tracer); empty when it is not known.
std::string StartedFrom();

}  // namespace kivo::host
