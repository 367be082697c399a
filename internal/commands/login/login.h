// The interactive set-up of access to a cloud tenant behind "context init": asks for the tenant
// address and for an API key or an OAuth client, then creates the context and makes it current.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/dynconf/context.h"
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

// The set-up as an options record: the typed values, where the prompts go and the answers come
// from, and the context store it makes the context in.
struct SetupContextOptions {
  std::string server;  // the tenant address, asked for when empty
  std::string name;    // the context's name, the tenant's host when empty
  std::ostream* out = nullptr;
  const Input* in = &StdInput();
  std::function<Expected<bool>(std::string_view name)> context_exists = &dynconf::ContextExists;
  std::function<Status(std::string_view name, const dynconf::Map& properties)> create_context =
      &dynconf::CreateContext;
  std::function<Expected<std::string>(std::string_view name)> use_context = &dynconf::UseContext;
};

// Asks on the output (tenant address only when no server is given), creates the context and
// makes it current; gives its name.
Expected<std::string> setupContext(const SetupContextOptions& options);

// Shown in the prompts.
inline constexpr std::string_view kTenantForm = "https://<tenant>.<region>.kivocloud.dev";
inline constexpr std::string_view kGettingStarted = "https://kivo.dev/cli/getting-started";

}  // namespace kivo::login
