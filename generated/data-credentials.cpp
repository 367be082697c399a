// Commands for data credentials.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// The filters go into a POST body, although the command only lists credentials. None is Required,
// so each narrows the list only when given. For kSeparated, 0 is itself a choice, embedded
// credentials, and not a way to switch the filter off. There is no filter by connection, since an
// orphan is by definition a credential that no data connection uses.
constexpr cmd::Option kDataCredentialFilterOrphanBody[] = {
    {.Name = "datasourceID",
     .Typ = "string",
     .Path = L<"datasourceID">,
     .Desc = "Lists only the credentials of the data source with this ID."},
    {.Name = "kSeparated",
     .Typ = "int",
     .Path = L<"kSeparated">,
     .Desc = "0 for embedded and 1 for separated credentials.",
     .Values = L<"0", "1">},
    {.Name = "kType",
     .Typ = "string",
     .Path = L<"kType">,
     .Desc = "Lists only the credentials of this connection type."},
};

// The rm, get and patch rows share this argument, and its meaning depends on
// kDataCredentialRmQuery. Given sales-db alone, the text is taken as an ID; with
// --byCredentialName it is taken as a name, while the URL keeps the same form,
// /api/v1/data-credentials/sales-db. A row that uses this array therefore needs the query array
// too, or the Desc would promise a flag that the command lacks.
constexpr cmd::Option kDataCredentialRmPath[] = {
    {.Name = "kID",
     .Typ = "string",
     .Path = L<"kID">,
     .AsArgument = true,
     .Desc = "The ID of the credential, or its name with --byCredentialName.",
     .Required = true},
};

// Used by the rm, get, patch and update rows, so a change here touches four commands. The flag
// changes only how the kID in the URL is read, and leaving it out means an ID.
constexpr cmd::Option kDataCredentialRmQuery[] = {
    {.Name = "byCredentialName",
     .Typ = "bool",
     .Path = L<"byCredentialName">,
     .Desc = "Set to true to give the credential by its name in place of its ID."},
};

// Values offers only add, replace and remove, so there is no from option, which JSON Patch needs
// just for move and copy. The value option is not Required because remove takes none. Its four
// alternatives in Typ stand in the same order as in Desc: text, boolean, integer, any JSON value.
// Changing a user name, for example, takes op replace, path /kUsername and the new name as value.
constexpr cmd::Option kDataCredentialPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"add", "replace", "remove">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "A JSON Pointer to the property to change.",
     .Required = true},
    {.Name = "value",
     .Typ = "string|bool|int|unknown",
     .Path = L<"[]", "value", "-0,1,2,3">,
     .Desc = "The new value: a text, a boolean, an integer or any JSON value."},
};

// Only the update row uses this array. It differs from kDataCredentialRmPath in its Desc alone, so
// a change to the kID placeholder has to be made in both arrays.
constexpr cmd::Option kDataCredentialUpdatePath[] = {
    {.Name = "kID",
     .Typ = "string",
     .Path = L<"kID">,
     .AsArgument = true,
     .Desc = "The ID of the credential.",
     .Required = true},
};

// An update must carry name, password, type and user name together, even when just one of them
// changes; the patch command is the way to send a single property. The kID here is optional and
// belongs to the body, while the kID of kDataCredentialUpdatePath fills the URL and is Required.
// The two share a name, and only their place under Path or Body in the row tells them apart.
constexpr cmd::Option kDataCredentialUpdateBody[] = {
    {.Name = "connectionId",
     .Typ = "string",
     .Path = L<"connectionId">,
     .Desc = "The ID of the connection that uses the credential."},
    {.Name = "datasourceID",
     .Typ = "string",
     .Path = L<"datasourceID">,
     .Desc = "The ID of the data source of the credential."},
    {.Name = "kID", .Typ = "string", .Path = L<"kID">, .Desc = "The ID of the credential."},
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
     .Desc = "The connection type of the credential.",
     .Required = true},
    {.Name = "kUsername",
     .Typ = "string",
     .Path = L<"kUsername">,
     .Desc = "The user name of the credential.",
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "data-credential filter-orphan",
     .ModuleName = "data-credentials",
     .ShortDescription = "Gets list of orphan data credentials (i",
     .LongDescription = "Gets the list of orphan data credentials, those associated with no data connection. "
                        "--kSeparated 0 selects embedded and 1 separated credentials.",
     .PathTemplate = "/api/v1/data-credentials/actions/filter-orphan",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kDataCredentialFilterOrphanBody}},
    {.Name = "data-credential rm",
     .ModuleName = "data-credentials",
     .ShortDescription =
         "Deletes the specified credential by ID (or by name when type=credentialname is set in query)",
     .LongDescription =
         "Deletes the specified credential by ID (or by name when type=credentialname is set in query).",
     .PathTemplate = "/api/v1/data-credentials/{kID}",
     .Method = "DELETE",
     .Options = {.Path = kDataCredentialRmPath, .Query = kDataCredentialRmQuery}},
    {.Name = "data-credential get",
     .ModuleName = "data-credentials",
     .ShortDescription = "Gets a credential by ID (or by name when bycredentialname=true is set in query)",
     .LongDescription = "Gets a credential by ID (or by name when bycredentialname=true is set in query).",
     .PathTemplate = "/api/v1/data-credentials/{kID}",
     .Method = "GET",
     .Options = {.Path = kDataCredentialRmPath, .Query = kDataCredentialRmQuery}},
    {.Name = "data-credential patch",
     .ModuleName = "data-credentials",
     .ShortDescription =
         "Patches a credential specified by ID (or by name when bycredentialname=true is set in query)",
     .LongDescription =
         "Patches a credential specified by ID (or by name when bycredentialname=true is set in query).",
     .PathTemplate = "/api/v1/data-credentials/{kID}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kDataCredentialRmPath,
                 .Query = kDataCredentialRmQuery,
                 .Body = kDataCredentialPatchBody}},
    {.Name = "data-credential update",
     .ModuleName = "data-credentials",
     .ShortDescription =
         "Updates a credential specified by ID (or by name when bycredentialname=true is set in query)",
     .LongDescription =
         "Updates a credential specified by ID (or by name when bycredentialname=true is set in query).",
     .PathTemplate = "/api/v1/data-credentials/{kID}",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = kDataCredentialUpdatePath,
                 .Query = kDataCredentialRmQuery,
                 .Body = kDataCredentialUpdateBody}},
};

}  // namespace

// Lies outside the unnamed namespace so that other source files can link to it, while kRows inside
// keeps internal linkage and can reuse its name from file to file. The vector is a fresh copy of
// the records, so a caller may reorder or change it without touching the table.
std::vector<cmd::Operation> GetDataCredentialsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
