// Commands for the OAuth tokens issued to users.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// No entry is Required, so a plain listing needs no options. The word userId has two roles here:
// as an option it narrows the list to one user, as the only value of sort it orders the list.
constexpr cmd::Option kOauthTokenLsQuery[] = {
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of OAuth tokens in one page."},
    {.Name = "page", .Typ = "string", .Path = L<"page">, .Desc = "The page of results to return."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort by.",
     .Values = L<"userId">},
    {.Name = "userId",
     .Typ = "string",
     .Path = L<"userId">,
     .Desc = "Lists only the tokens of the user with this ID."},
};

// Path and the alias both use the spelling of the {tokenId} placeholder in the PathTemplate of
// oauth-token rm, while Name carries the longer form. A renamed placeholder has to be changed in
// Path as well.
constexpr cmd::Option kOauthTokenRmPath[] = {
    {.Name = "oauth-tokenId",
     .Aliases = L<"tokenId">,
     .Typ = "string",
     .Path = L<"tokenId">,
     .AsArgument = true,
     .Desc = "The ID of the OAuth token.",
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "oauth-token ls",
     .ModuleName = "oauth-tokens",
     .ShortDescription = "List OAuth tokens",
     .LongDescription =
         "List OAuth tokens. A user with the TenantAdmin role lists the tokens of all users of the tenant, "
         "other users the tokens they have access to, and --page names the page wanted.",
     .PathTemplate = "/api/v1/oauth-tokens",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kOauthTokenLsQuery},
     .IsListOperation = true},
    {.Name = "oauth-token rm",
     .ModuleName = "oauth-tokens",
     .ShortDescription = "Revoke an OAuth token by ID",
     .LongDescription =
         "Revoke an OAuth token by ID. Revoking a token that another user owns needs the TenantAdmin role.",
     .PathTemplate = "/api/v1/oauth-tokens/{tokenId}",
     .Method = "DELETE",
     .Options = {.Path = kOauthTokenRmPath}},
};

}  // namespace

// Each call returns a fresh vector, so a caller may reorder or drop rows without changing kRows.
// The unnamed namespace lets other sources have their own kRows.
std::vector<cmd::Operation> GetOauthTokensOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
