// Commands for the tenant's email configuration.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Describes the commands on a tenant's email configuration as constant data and hands them out as
// a vector; nothing here sends a request. Option arrays give each flag its type and its place in
// the request, the rows of kRows join them to a command name, an HTTP method and an address, and
// GetTransportsOperations copies the rows. Apart from the three rows under /actions, the rows
// share one address, so only the method tells delete, get, patch and put apart. Every row sets
// Options.Path to cmd::kPresentEmpty, as no address has a placeholder, and ContentType is set
// exactly where a Body is.
constexpr cmd::Option kTransportEmailConfigPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace, remove, add">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The setting of the email configuration to change.",
     .Values =
         L<"/username", "/serverAddress", "/serverPort", "/securityType", "/emailAddress", "/emailPassword">,
     .Required = true},
    {.Name = "value",
     .Typ = "string",
     .Path = L<"[]", "value">,
     .Desc = "The new value of the setting.",
     .Required = true},
    {.Name = "body", .Typ = "unknowns", .Desc = "The whole request body, given as JSON.", .Deprecated = true},
};

// The second path segment ties a setting to its provider variant: -0 stands on the Microsoft 365
// settings, -1 on the SMTP ones and -0,1 on emailAddress, which belongs to both. The numbers match
// the order of serviceProvider's Values, Microsoft365 then BasicAuth, so the two must change
// together. The PUT replaces the whole configuration, so a setting that is to be kept has to be
// given again. No option is marked Required, not even serviceProvider. The port is an int here,
// while the patch body takes the value of any setting, /serverPort included, through its one
// string option.
constexpr cmd::Option kTransportEmailConfigUpdateBody[] = {
    {.Name = "providerConfig-clientId",
     .Typ = "string",
     .Path = L<"providerConfig", "-0", "clientId">,
     .Desc = "The client ID of the Microsoft 365 application."},
    {.Name = "providerConfig-clientSecret",
     .Typ = "string",
     .Path = L<"providerConfig", "-0", "clientSecret">,
     .Desc = "The client secret of the Microsoft 365 application."},
    {.Name = "providerConfig-emailAddress",
     .Typ = "string",
     .Path = L<"providerConfig", "-0,1", "emailAddress">},
    {.Name = "providerConfig-providerTenantId",
     .Typ = "string",
     .Path = L<"providerConfig", "-0", "providerTenantId">,
     .Desc = "The tenant ID of the Microsoft 365 provider."},
    {.Name = "providerConfig-emailPassword",
     .Typ = "string",
     .Path = L<"providerConfig", "-1", "emailPassword">,
     .Desc = "The password of the SMTP account."},
    {.Name = "providerConfig-securityType",
     .Typ = "string",
     .Path = L<"providerConfig", "-1", "securityType">,
     .Desc = "The security type of the SMTP connection: none, StartTLS or SSL/TLS."},
    {.Name = "providerConfig-senderName",
     .Typ = "string",
     .Path = L<"providerConfig", "-1", "senderName">,
     .Desc = "The sender name of the emails."},
    {.Name = "providerConfig-serverAddress",
     .Typ = "string",
     .Path = L<"providerConfig", "-1", "serverAddress">,
     .Desc = "The address of the SMTP server."},
    {.Name = "providerConfig-serverPort",
     .Typ = "int",
     .Path = L<"providerConfig", "-1", "serverPort">,
     .Desc = "The port of the SMTP server."},
    {.Name = "providerConfig-username",
     .Typ = "string",
     .Path = L<"providerConfig", "-1", "username">,
     .Desc = "The user name of the SMTP account."},
    {.Name = "serviceProvider",
     .Typ = "string",
     .Path = L<"serviceProvider">,
     .Desc = "The provider whose settings are given.",
     .Values = L<"Microsoft365", "BasicAuth">},
};

// The three values are top-level keys of one JSON object. The flag body is the message text stored
// under the key body, whereas the flag of that name in kTransportEmailConfigPatchBody has the type
// unknowns, no Path, and stands for the whole request. Code that picks flags by name alone would
// mix up the two; the presence of a Path tells them apart. There is no option for a sender or
// server, because the email goes out through the active configuration. The other two action rows,
// validate and verify-connection, are POST requests without a Body.
constexpr cmd::Option kTransportEmailConfigSendTestEmailBody[] = {
    {.Name = "body", .Typ = "string", .Path = L<"body">, .Desc = "The body text of the test email."},
    {.Name = "recipient",
     .Typ = "string",
     .Path = L<"recipient">,
     .Desc = "The email address to send the test email to."},
    {.Name = "subject", .Typ = "string", .Path = L<"subject">, .Desc = "The subject of the test email."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "transport email-config rm",
     .ModuleName = "transports",
     .ShortDescription = "Delete email configuration",
     .LongDescription = "Delete email configuration.",
     .PathTemplate = "/api/v1/transports/email-config",
     .Method = "DELETE",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "transport email-config ls",
     .ModuleName = "transports",
     .ShortDescription = "Get email configuration",
     .LongDescription = "Get email configuration. The response holds the configuration and its status.",
     .PathTemplate = "/api/v1/transports/email-config",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "transport email-config patch",
     .ModuleName = "transports",
     .ShortDescription = "Patch email configuration",
     .LongDescription = "Patch email configuration. The body is a JSON array of patch operations on single "
                        "settings of the configuration.",
     .PathTemplate = "/api/v1/transports/email-config",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kTransportEmailConfigPatchBody},
     .Deprecated = true,
     .DeprecatedVersion = "2025-11",
     .DeprecatedSunset = "2026-11",
     .DeprecatedDescription = "Migrating to PUT /email-config"},
    {.Name = "transport email-config update",
     .ModuleName = "transports",
     .ShortDescription = "Update email configuration",
     .LongDescription =
         "Updates the email configuration. The request creates or replaces the whole configuration, which "
         "the service validates as part of the request. The provider's settings are either the Microsoft 365 "
         "settings (client identifier, client secret, provider tenant identifier) or the SMTP "
         "basic-authentication settings (server address and port, security type none, StartTLS or SSL/TLS, "
         "user name, password, sender name); the email address belongs to both, and --serviceProvider names "
         "the one meant.",
     .PathTemplate = "/api/v1/transports/email-config",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kTransportEmailConfigUpdateBody}},
    {.Name = "transport email-config send-test-email",
     .ModuleName = "transports",
     .ShortDescription = "Send test email",
     .LongDescription = "Send test email. The test email goes out through the active configuration with the "
                        "given subject, body text and recipient address.",
     .PathTemplate = "/api/v1/transports/email-config/actions/send-test-email",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kTransportEmailConfigSendTestEmailBody}},
    {.Name = "transport email-config validate",
     .ModuleName = "transports",
     .ShortDescription = "Get configuration status",
     .LongDescription = "Get configuration status. The response gives the stored validity of the "
                        "configuration, false when there is none, without connecting to the mail server.",
     .PathTemplate = "/api/v1/transports/email-config/actions/validate",
     .Method = "POST",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "transport email-config verify-connection",
     .ModuleName = "transports",
     .ShortDescription = "Verify configuration",
     .LongDescription = "Verify configuration. The service connects to the mail server to check that it is "
                        "reachable and that the credentials are valid, without sending an email.",
     .PathTemplate = "/api/v1/transports/email-config/actions/verify-connection",
     .Method = "POST",
     .Options = {.Path = cmd::kPresentEmpty}},
};

}  // namespace

// Builds a new vector on each call by copying kRows from first to last, so a caller can sort or
// extend its copy without touching the table. The braces select the iterator-pair constructor,
// because a pointer to an Operation does not convert to an Operation element. The copied rows
// still refer to the option arrays, so those must keep static storage: a non-static array inside
// the function would be gone once it returned. A new command needs only a row in kRows, placed
// after the arrays it names.
std::vector<cmd::Operation> GetTransportsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
