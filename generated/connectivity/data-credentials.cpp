// Operations of the connectivity group's data-credentials resource.
#include "generated/tables.h"

namespace kivo::generated::connectivity {
namespace {

using cmd::L;

// Shared by every record below. It repeats the first word of each command name and the group
// segment of each URL, so the three have to change together.
constexpr cmd::Strings kNamespace = L<"connectivity">;

// All three filters are optional, so the body may narrow the search by any mix of them. The values
// of kSeparated are written as text although its type is int, because Values holds strings.
constexpr cmd::Option kDataCredentialFilterOrphanBody[] = {
    {.Name = "datasourceID",
     .Typ = "string",
     .Path = L<"datasourceID">,
     .Desc = "The ID of the data source."},
    {.Name = "kSeparated",
     .Typ = "int",
     .Path = L<"kSeparated">,
     .Desc = "Separated. 0 only embedded credentials, 1 only separated credentials.",
     .Values = L<"0", "1">},
    {.Name = "kType", .Typ = "string", .Path = L<"kType">, .Desc = "The type of the connection."},
};

// Serves both rm and get, which is why the description names no action. The value is an ID unless
// byCredentialName is true, in which case the same URL segment carries a name.
constexpr cmd::Option kDataCredentialRmPath[] = {
    {.Name = "kID",
     .Typ = "string",
     .Path = L<"kID">,
     .AsArgument = true,
     .Desc = "The ID of the data credential, or its name with --byCredentialName.",
     .Required = true},
};

// Four commands use this table: rm, get, patch and update. It changes how their path value is
// read, so altering it affects deletes and writes as well as reads. The command filter-orphan has
// no path value and leaves it out.
constexpr cmd::Option kDataCredentialRmQuery[] = {
    {.Name = "byCredentialName",
     .Typ = "bool",
     .Path = L<"byCredentialName">,
     .Desc = "Read the credential by its name. True reads the path value as the credential's name."},
};

// Differs from the table for rm and get in its description alone. Keep Name and Path the same in
// both, since the commands share one URL template.
constexpr cmd::Option kDataCredentialPatchPath[] = {
    {.Name = "kID",
     .Typ = "string",
     .Path = L<"kID">,
     .AsArgument = true,
     .Desc = "The ID of the data credential to change, or its name with --byCredentialName.",
     .Required = true},
};

// The leading "[]" means that the body itself is a list, and the three options fill one element of
// it: op replace with a path and the value "sales" gives [{"op": "replace", "path": ..., "value":
// "sales"}]. The option value is not required because a remove operation carries none. JSON Patch
// puts the new value directly under "value", so the last segment of that path is not a property
// name.
constexpr cmd::Option kDataCredentialPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The patch operation.",
     .Values = L<"add", "replace", "remove">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The JSON Pointer (RFC 6901) of the property to change. JSON Pointer.",
     .Required = true},
    {.Name = "value",
     .Typ = "string|bool|int|unknown",
     .Path = L<"[]", "value", "-0,1,2,3">,
     .Desc = "The new value of the property. Needed only for add and replace."},
};

// Kept apart from the patch table only so that the help text can say replace instead of change.
constexpr cmd::Option kDataCredentialUpdatePath[] = {
    {.Name = "kID",
     .Typ = "string",
     .Path = L<"kID">,
     .AsArgument = true,
     .Desc = "The ID of the data credential to replace, or its name with --byCredentialName.",
     .Required = true},
};

// A replacement needs the full credential, so name, password, type and user name are all required
// even when just one of them changes; patch is the command for a partial edit. The kID here is
// optional and belongs to the stored record, while the required kID in the path table selects
// which credential is replaced.
constexpr cmd::Option kDataCredentialUpdateBody[] = {
    {.Name = "connectionId",
     .Typ = "string",
     .Path = L<"connectionId">,
     .Desc = "The ID of the connection that uses the credential."},
    {.Name = "datasourceID",
     .Typ = "string",
     .Path = L<"datasourceID">,
     .Desc = "The ID of the data source."},
    {.Name = "kID", .Typ = "string", .Path = L<"kID">, .Desc = "The ID stored in the credential record."},
    {.Name = "kName",
     .Typ = "string",
     .Path = L<"kName">,
     .Desc = "The name of the credential.",
     .Required = true},
    {.Name = "kPassword",
     .Typ = "string",
     .Path = L<"kPassword">,
     .Desc = "The password of the credential.",
     .Required = true},
    {.Name = "kType",
     .Typ = "string",
     .Path = L<"kType">,
     .Desc = "The type of the connection. Connector provider of the associated connection.",
     .Required = true},
    {.Name = "kUsername",
     .Typ = "string",
     .Path = L<"kUsername">,
     .Desc = "The user name of the credential.",
     .Required = true},
};

}  // namespace

// Four of the five commands share one URL and are told apart by Method alone: DELETE, GET, PATCH
// and PUT.
std::vector<cmd::Operation> GetDataCredentialsOperations() {
  // The table is constexpr, so the first call does no set-up work at run time. Commands with a
  // JSON body set ContentType, and rm and get leave it out. The record for filter-orphan uses
  // cmd::kPresentEmpty for Path because its URL has no placeholder.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "connectivity data-credential filter-orphan",
       .ModuleName = "data-credentials",
       .ShortDescription = "Lists credentials that no connection uses",
       .LongDescription = "Lists credentials that no connection uses.",
       .PathTemplate = "/api/connectivity/data-credentials/actions/filter-orphan",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataCredentialFilterOrphanBody},
       .Namespace = kNamespace},
      {.Name = "connectivity data-credential rm",
       .ModuleName = "data-credentials",
       .ShortDescription = "Deletes one credential",
       .LongDescription = "Deletes one credential.",
       .PathTemplate = "/api/connectivity/data-credentials/{kID}",
       .Method = "DELETE",
       .Options = {.Path = kDataCredentialRmPath, .Query = kDataCredentialRmQuery},
       .Namespace = kNamespace},
      {.Name = "connectivity data-credential get",
       .ModuleName = "data-credentials",
       .ShortDescription = "Reads one credential",
       .LongDescription = "Reads one credential.",
       .PathTemplate = "/api/connectivity/data-credentials/{kID}",
       .Method = "GET",
       .Options = {.Path = kDataCredentialRmPath, .Query = kDataCredentialRmQuery},
       .Namespace = kNamespace},
      {.Name = "connectivity data-credential patch",
       .ModuleName = "data-credentials",
       .ShortDescription = "Changes a credential with JSON Patch operations",
       .LongDescription = "Changes a credential with JSON Patch operations.",
       .PathTemplate = "/api/connectivity/data-credentials/{kID}",
       .Method = "PATCH",
       .ContentType = "application/json",
       .Options = {.Path = kDataCredentialPatchPath,
                   .Query = kDataCredentialRmQuery,
                   .Body = kDataCredentialPatchBody},
       .Namespace = kNamespace},
      {.Name = "connectivity data-credential update",
       .ModuleName = "data-credentials",
       .ShortDescription = "Replaces a credential",
       .LongDescription = "Replaces a credential.",
       .PathTemplate = "/api/connectivity/data-credentials/{kID}",
       .Method = "PUT",
       .ContentType = "application/json",
       .Options = {.Path = kDataCredentialUpdatePath,
                   .Query = kDataCredentialRmQuery,
                   .Body = kDataCredentialUpdateBody},
       .Namespace = kNamespace},
  };
  // The option tables have static storage, so the views in the returned copies stay valid after
  // the function ends.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::connectivity
