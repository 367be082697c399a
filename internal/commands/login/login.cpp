/*
 * Leads a user through a dialogue that ends in a stored and selected context. Prompts go to the
 * given stream, while answers come through an Input, which has one reader for visible lines and
 * one for secrets. The typed address is normalised once, and the result gives both the stored
 * server and the default context name. The order matters: the name is checked before credentials
 * are asked for, and the store is written only after every question is answered, so giving up
 * halfway changes nothing.
 */
#include "internal/commands/login/login.h"

#include <cctype>
#include <cerrno>

#include "internal/dynconf/context.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/fs/file.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::login {
namespace {

// Byte by byte, so that nothing typed after the line end is taken out of the terminal's queue
// before the secret read switches echo off.
Status ReadStdinLine(std::string* line) {
  // Cleared first, so the caller's old text never mixes with the answer.
  line->clear();
  for (;;) {
    char c;
    fs::SysResult<size_t> n = fs::Read(fs::kStdin, &c, 1);
    // A signal can interrupt the read before a byte arrives; that is no failure, so it is tried
    // again.
    if (!n && n.error() == EINTR) continue;
    if (!n) return errors::Fail("read /dev/stdin: " + console::ErrnoText(n.error()));
    // End of input after some text ends the line normally: "abc" without a newline gives "abc".
    // Only an end with nothing read fails, which tells it apart from an empty line.
    if (*n == 0) {
      if (line->empty()) return errors::Fail("EOF");
      break;
    }
    if (c == '\n') break;
    line->push_back(c);
  }
  // One carriage return before the line end is dropped, so "abc\r\n" gives "abc"; any inside the
  // line stay.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return {};
}

}  // namespace

// Built on first use and kept until the program ends, so the pointer that SetupContextOptions
// holds by default stays valid.
const Input& StdInput() {
  static const Input input{&ReadStdinLine, [] { return console::ReadPassword(fs::kStdin); }};
  return input;
}

namespace {

Expected<url::URL> ParseTenant(std::string_view typed) {
  std::string text(typed);
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto u = url::Parse(text);
  if (!u) return errors::Fail(Error::Wrap("failed to parse url: " + u.error().message(), u.error()));
  // Both forms of the path are cleared, so neither can show up when the address is turned back
  // into text.
  u->path.clear();
  u->raw_path.clear();
  return u;
}

}  // namespace

Expected<std::string> parseTenantURL(std::string_view typed) {
  auto u = ParseTenant(typed);
  if (!u) return std::unexpected(u.error());
  return u->String();
}

std::string contextName(std::string_view name, const url::URL& tenant) {
  if (!name.empty()) return std::string(name);
  return tenant.Hostname();
}

Expected<std::string> setupContext(const SetupContextOptions& options) {
  std::ostream& out = *options.out;
  const Input& in = *options.in;
  std::string typed = options.server;
  if (typed.empty()) {
    out << "Acquiring access to Kivo Cloud\n\n";
    out << "Specify your tenant URL, usually in the form: " << kTenantForm << "\n";
    out << "Where <tenant> is the name of the tenant and <region> is eu, us, ap, etc...\n";
    out << "Enter tenant url: " << std::flush;
    std::string line;
    (void)in.read_line(&line);  // what was read is used, even at the end of input
    typed = std::string(ascii::Trim(line));
  }
  auto tenant_url = ParseTenant(typed);
  if (!tenant_url) return std::unexpected(tenant_url.error());
  const std::string tenant = tenant_url->String();
  std::string context = contextName(options.name, *tenant_url);

  // Asked before any credential, so a taken name is refused without the user typing a secret.
  auto exists = options.context_exists(context);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) {
    out << gofmt::Sprintf(
        "A context already exists with name '%s'. Please provide a unique context name using 'kivo context "
        "init <context name>'\n",
        context);
    return errors::Fail(gofmt::Sprintf("context already exists with name '%s'", context));
  }

  out << "Specify what type of authentication that should be used i.e API-Key (A) or OAuth (O). Default is "
         "API-Key (A).\n";
  out << "A/O?: " << std::flush;
  std::string answer;
  // Here a failed read ends the set-up; an ignored one would leave the answer empty and so choose
  // the API key.
  if (auto st = in.read_line(&answer); !st) return std::unexpected(st.error());
  out << "\n";
  answer = ascii::Lower(ascii::Trim(answer));

  dynconf::Map props{{"server-type", dynconf::Value("cloud")}, {"server", dynconf::Value(tenant)}};
  // " OAuth " matches after trimming and lowering; an empty or any other answer takes the API key
  // branch.
  if (answer == "o" || answer == "oauth") {
    out << "To complete this setup you have to have a Client ID and Client Secret for OAuth.\n";
    out << "If you're unsure, you can ask your tenant-admin or go to " << kGettingStarted << ".\n\n";
    out << "Client ID: " << std::flush;
    std::string id;
    (void)in.read_line(&id);
    out << "\n\n";
    out << "Client Secret: " << std::flush;
    auto secret = in.read_secret();
    // With echo off the user's Enter does not show, so the line is ended here, before the result
    // is checked, to keep an error off the prompt's line.
    out << "\n" << std::flush;
    if (!secret) return std::unexpected(secret.error());
    props["oauth-client-id"] = dynconf::Value(std::string(ascii::Trim(id)));
    props["oauth-client-secret"] = dynconf::Value(std::string(ascii::Trim(*secret)));
  } else {
    out << "To complete this setup you must be assigned the Manage API-Key permission.\n";
    out << "If you're unsure, you can ask your tenant-admin.\n";
    out << gofmt::Sprintf("To generate a new API-key, go to %s/settings/api-keys\n", tenant);
    out << "\n";
    out << "API-key: " << std::flush;
    auto key = in.read_secret();
    out << "\n" << std::flush;
    if (!key) return std::unexpected(key.error());
    // The key is stored as a finished header, not under a name of its own: "abc " typed gives
    // "Bearer abc".
    props["headers"] =
        dynconf::Value(dynconf::StringMap{{"Authorization", "Bearer " + std::string(ascii::Trim(*key))}});
  }

  // Created first, since use_context is handed nothing but the name.
  if (auto st = options.create_context(context, props); !st) return std::unexpected(st.error());
  if (auto used = options.use_context(context); !used) return std::unexpected(used.error());
  return context;
}

}  // namespace kivo::login
