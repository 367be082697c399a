// Operations of the core group's auth-settings resource.
#include "generated/tables.h"

namespace kivo::generated::core {
namespace {

using cmd::L;

// Matches the "core" that opens both command names and follows /api/ in their URLs.
constexpr cmd::Strings kNamespace = L<"core">;

// Only replace is accepted, so a setting can be changed but not added or removed. The chosen path
// decides the type of value, a link the table can state only in words: an integer for a timeout, a
// boolean for the switch, strings for the methods. The lifespan is given in minutes but must be
// whole hours, so 120 fits and 90 does not. Registration must be on before the allowed methods can
// be set.
constexpr cmd::Option kAuthSettingsPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The patch operation.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The JSON Pointer (RFC 6901) of the property to change. JSON Pointer to the setting; the "
             "allowed-methods setting exists only while dynamic client registration is on.",
     .Values = L<"/userSessionInactivityTimeoutMinutes", "/maxUserSessionLifespanMinutes",
                 "/dynamicClientRegistrationEnabled", "/dcrAllowedAuthenticationMethods">,
     .Required = true},
    {.Name = "value",
     .Typ = "int|bool|string",
     .Path = L<"[]", "value", "-0,1,2,3">,
     .Desc = "The new value of the property. An integer for the two timeouts, a boolean for the registration "
             "switch, a list of strings for the allowed methods; the session lifespan in whole hours.",
     .Required = true},
};

}  // namespace

std::vector<cmd::Operation> GetAuthSettingsOperations() {
  // Both records have the same URL without a placeholder, since a tenant has one set of settings;
  // the method alone separates reading from changing.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "core auth-settings ls",
       .ModuleName = "auth-settings",
       .ShortDescription = "Read the tenant's authentication settings",
       .LongDescription = "Read the tenant's authentication settings.",
       .PathTemplate = "/api/core/auth-settings",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty},
       .Namespace = kNamespace},
      {.Name = "core auth-settings patch",
       .ModuleName = "auth-settings",
       .ShortDescription = "Change authentication settings by JSON Patch",
       .LongDescription = "Change authentication settings by JSON Patch.",
       .PathTemplate = "/api/core/auth-settings",
       .Method = "PATCH",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kAuthSettingsPatchBody},
       .Namespace = kNamespace},
  };
  // Copies both records out of the static table.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::core
