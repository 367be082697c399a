// The interactive set-up of access to a cloud tenant behind "context init": asks for the tenant
// address and for an API key or an OAuth client, then creates the context and makes it current.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/url/url.h"

namespace kivo::login {

// Where the answers come from. Secrets are read without echo, so they never reach the screen.
struct Input {
  // One line without its line end; what was read is left in *line also when it fails (at the
  // end of input, with "EOF").
  std::function<Status(std::string* line)> read_line;
  // One line from the console with echo off; fails when there is no console.
  std::function<Expected<std::string>()> read_secret;
};

// Standard input for lines, the console on standard input for secrets.
const Input& StdInput();

// The address of the tenant: "https://" put in front when there is no scheme, the path
// dropped.
Expected<std::string> parseTenantURL(std::string_view typed);

// The given name, else the tenant's host without its port.
std::string contextName(std::string_view name, const url::URL& tenant);

// Asks on `out` (tenant address only when server is empty), creates the context and makes it
// current; gives its name.
Expected<std::string> setupContext(std::string_view server, std::string_view name, std::ostream& out,
                                   const Input& in = StdInput());

// Shown in the prompts.
inline constexpr std::string_view kTenantForm = "https://<tenant>.<region>.kivocloud.dev";
inline constexpr std::string_view kGettingStarted = "https://kivo.dev/cli/getting-started";

}  // namespace kivo::login
