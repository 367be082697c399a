// The requests of contexts: the OAuth client-credentials token request and the on-premise
// session login.

#include <istream>
#include <ostream>
#include <nlohmann/json.hpp>

#include "internal/cookiestorage/cookiestorage.h"
#include "internal/dynconf/context.h"
#include "internal/envutil/logging.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/http.h"
#include "platform/http/xrf_key.h"
#include "platform/json/decode_error.h"
#include "platform/url/url.h"

namespace kivo::dynconf {
namespace logging = envutil::logging;

std::string OAuthCacheKey(const std::string& server, const std::string& id, const std::string& secret) {
  return "header:authorization:" + crypto::Sha256Hex(gofmt::Sprintf("%s:%s:%s", server, id, secret));
}

namespace {

// Scheme and host must both match, so a step from https to http on the same host is another origin
// too.
bool SameOrigin(const url::URL& a, const url::URL& b) { return a.scheme == b.scheme && a.host == b.host; }

// A member by exact name, else by name without regard to case.
const nlohmann::json* Member(const nlohmann::json& obj, std::string_view name) {
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  // Reached only when no member has the exact name. If several differ from it by case alone, the
  // first in the object's key order is taken.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (ascii::Lower(it.key()) == ascii::Lower(name)) return &*it;
  }
  return nullptr;
}

}  // namespace

// Posts the credentials as JSON and returns the text for an authorization header, with its "Bearer
// " prefix where the answer calls for one.
Expected<std::string> RequestAccessToken(const std::string& server, const std::string& id,
                                         const std::string& secret) {
  std::string base = server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string token_url = gofmt::Sprintf("%s/oauth/token", base);
  auto u = url::Parse(token_url);
  if (!u) return errors::Fail(u.error());
  nlohmann::ordered_json body = {
      {"client_id", id}, {"client_secret", secret}, {"grant_type", "client_credentials"}};
  http::Request req;
  req.method = "POST";
  req.url = *u;
  req.headers.Add("Content-Type", "application/json");
  req.body = http::BytesBody(body.dump());
  auto client = http::Client::Create(http::Options{});
  if (!client) return errors::Fail(client.error());
  // The client secret goes only to the server the user named: a redirect elsewhere is handed
  // back as the answer and fails below.
  const url::URL origin = *u;
  // Returning false ends the following without an error, so the redirect itself arrives as the
  // response and its status is not 200.
  auto resp = (*client)->Follow(
      req, [&](const http::Request& next, const std::vector<http::Request>&) -> Expected<bool> {
        return SameOrigin(next.url, origin);
      });
  if (!resp) return errors::Fail(resp.error());
  // The body is read before the status is looked at, because the message for a bad status quotes
  // it.
  auto text = (*resp)->ReadAll();
  if (!text) return errors::Fail(text.error());
  if ((*resp)->status != 200) {
    return errors::Fail(
        gofmt::Sprintf("unexpected status code %d while retrieving an access token.\nThe provided OAuth "
                       "client credentials are "
                       "probably not correct. To see the current context please run \"kivo context get\" "
                       "command.\nServer URL: %s "
                       "Response body: %q",
                       (*resp)->status, token_url, *text));
  }
  // With exceptions turned off, text that is not JSON gives a discarded value, which is tested
  // next.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return errors::Fail("invalid character in access token response: not JSON");
  if (!doc.is_object())
    return errors::Fail("the access token response: " + json::TypeMismatchText("object", doc.type_name()));
  std::string access_token, token_type;
  // A missing or null member leaves its string empty; a member of another type fails with its name
  // in the message.
  if (const auto* m = Member(doc, "access_token"); m && !m->is_null()) {
    if (!m->is_string())
      return errors::Fail("the access token response, member access_token: " +
                          json::TypeMismatchText("string", m->type_name()));
    access_token = m->get<std::string>();
  }
  if (const auto* m = Member(doc, "token_type"); m && !m->is_null()) {
    if (!m->is_string())
      return errors::Fail("the access token response, member token_type: " +
                          json::TypeMismatchText("string", m->type_name()));
    token_type = m->get<std::string>();
  }
  // With token_type "Bearer", the token "abc" becomes "Bearer abc", while "bearer abc" already has
  // the prefix and is returned as it stands. With another or no token_type the token is returned
  // bare.
  if (ascii::Lower(token_type) == "bearer" && !ascii::Lower(access_token).starts_with("bearer")) {
    return gofmt::Sprintf("Bearer %s", access_token);
  }
  return access_token;
}

// The functions hold references to both streams, which must outlive the returned prompts. The
// password does not come from `in` but from the process's standard input.
LoginPrompts StreamPrompts(std::ostream& out, std::istream& in) {
  return {[&out](const std::string& text) { out << text << std::flush; },
          [&in] {
            std::string line;
            std::getline(in, line);
            return line;
          },
          [&out] {
            // The password is read with echo off, which only the terminal's descriptor allows.
            auto p = console::ReadPassword(fs::kStdin);
            // With echo off the user's Enter does not show, so the line is ended here. A failed
            // read gives an empty password.
            out << "\n" << std::flush;
            return p ? *p : std::string();
          }};
}

namespace {

const char kHttpsOnly[] = "only login through secure connections (HTTPS) is supported";

// Works in two requests: a GET finds the address where the server's redirects end, then a POST
// sends the form there. Success is judged by the cookie jar, not by the status alone.
Status GetSessionCookie(const tls::Settings& tls, const std::string& server, std::string user,
                        std::string password, const LoginPrompts& prompts) {
  auto server_url = url::Parse(server);
  if (!server_url) {
    return errors::Fail(Error::Wrap(
        "the serverURL doesn't seem to be correct: " + server_url.error().message(), server_url.error()));
  }
  // Checked before any prompt, so nobody types a password for a server that would be refused.
  if (server_url->scheme != "https") return errors::Fail(kHttpsOnly);
  if (user.empty()) {
    prompts.print("Enter Username (domain\\user): ");
    user = std::string(ascii::Trim(prompts.read_line()));
  }
  // Holds for a name passed in as well as a typed one; end of input at the prompt leaves the name
  // empty and fails here too.
  if (user.find('\\') == std::string::npos) return errors::Fail("username MUST be in format 'domain\\user'");
  if (password.empty()) {
    prompts.print("Enter Password: ");
    password = prompts.read_password();
  }

  // The login form is followed only over https and only on the server's own host; the
  // password is posted nowhere else.
  const std::string host = server_url->Hostname();
  // Both requests go through this policy. It fails instead of returning false, so the login stops
  // with the reason and not with a redirect as its answer.
  auto policy = [&](const http::Request& next, const std::vector<http::Request>&) -> Expected<bool> {
    if (next.url.scheme != "https") return errors::Fail(kHttpsOnly);
    if (next.url.Hostname() != host) {
      return errors::Fail(
          gofmt::Sprintf("the login redirected to another host %q; the password is only sent to %q",
                         next.url.Hostname(), host));
    }
    return true;
  };

  http::Options options;
  options.tls = tls;
  auto client = http::Client::Create(options);
  if (!client) return errors::Fail(client.error());
  http::Request get;
  get.url = *server_url;
  url::URL final_url;
  {
    auto resp = (*client)->Follow(get, policy);
    if (!resp) return errors::Fail(resp.error());
    // The form is posted to the address reached, not to the one configured.
    final_url = (*resp)->url;
  }
  if (final_url.scheme != "https") return errors::Fail(kHttpsOnly);

  auto random = crypto::RandomBytes(8);
  if (!random) return errors::Fail(random.error());
  // Eight random bytes make 16 hex digits. The same key goes into the query and the header of the
  // post, so the two must be changed together.
  std::string key = crypto::UpperHex(*random);
  // The query is taken apart and encoded again so that parameters the redirects put there stay
  // beside the key.
  url::Values query = final_url.Query();
  query.Set("xrfkey", key);
  final_url.raw_query = query.Encode();
  url::Values form;
  form.Set("username", user);
  form.Set("pwd", password);

  cookiestorage::Store store(*server_url);
  auto jar = store.ReadCookieJarFromDisk();
  if (!jar) return errors::Fail(jar.error());
  // The jar has to be in the options before the second client is created: it brings the stored
  // cookies to the post and is read afterwards for new ones.
  options.jar = *jar;
  auto form_client = http::Client::Create(options);
  if (!form_client) return errors::Fail(form_client.error());
  http::Request post;
  post.method = "POST";
  post.url = final_url;
  post.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  post.headers.Add(http::CanonicalHeaderKey(http::kXrfKeyHeader), key);
  post.body = http::BytesBody(form.Encode());
  int status = 0;
  {
    auto resp = (*form_client)->Follow(post, policy);
    if (!resp) return errors::Fail(resp.error());
    status = (*resp)->status;
  }
  // A cookie is new when no stored one has both its name and its value, so a renewed value under
  // an old name counts. An old cookie that merely stayed in the jar proves no login. The
  // comparison needs the store as read from disk, hence before the save.
  bool new_cookie = false;
  for (const auto& c : (*jar)->Cookies(*server_url)) {
    bool known = false;
    for (const auto& r : store.Cookies()) known = known || (r.name == c.name && r.value == c.value);
    new_cookie = new_cookie || !known;
  }
  // A rejected password may still be answered with a status below 400, such as 200 with the form
  // again, so a new cookie is required as well.
  if (status >= 400 || !new_cookie) {
    return errors::Fail("not able to get the 'X-Kivo-Session' cookie, please check your password");
  }
  store.SaveCookieJarToDisk(**jar);
  return {};
}

}  // namespace

// An empty context name means the current context. Both ways end with `context` set and `name` fit
// for the messages below.
Status LoginContext(const tls::Settings& tls, std::string_view context_name, std::string user,
                    std::string password, const LoginPrompts& prompts) {
  auto h = NewContextHandler();
  if (!h) return errors::Fail(h.error());
  std::shared_ptr<Context> context;
  std::string name(context_name);
  if (!name.empty()) {
    context = (*h)->Get(name);
    if (!context) return errors::Fail(gofmt::Sprintf("context '%s' wasn't found", name));
  } else {
    context = (*h)->GetCurrent();
    if (!context) return errors::Fail(" no 'current-context' found in config");
    name = (*h)->Current;
  }
  if (auto st = (*h)->ExchangeClientCredentials(context); !st) return st;
  auto server = context->GetString("server");
  if (!server) return errors::Fail(server.error());
  // Refused here because GetSessionCookie gets only the address and could not name the context in
  // its message.
  if (server->empty())
    return errors::Fail(gofmt::Sprintf("Context '%s' does not have any URL specified", name));
  logging::Info(gofmt::Sprintf("Using context '%s', with URL '%s'\n", name, *server));
  return GetSessionCookie(tls, *server, std::move(user), std::move(password), prompts);
}

}  // namespace kivo::dynconf
