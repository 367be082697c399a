// Commands for the tenant's encryption key providers.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Three fields are Required and only the description may be left out. keyprovider has to be given
// although AWS-KMS is its single value, because the record sets no default. A small body has the
// form {"arn": "...", "keyprovider": "AWS-KMS", "name": "Main key"}. The full ARN appears only in
// this request; the commands that work on one registered key name it by the fingerprint of the
// ARN. The rules on the key's region and its replica are told in the long description of the
// create row.
constexpr cmd::Option kEncryptionKeyproviderCreateBody[] = {
    {.Name = "arn",
     .Typ = "string",
     .Path = L<"arn">,
     .Desc = "The ARN of the multi-region AWS KMS key.",
     .Required = true},
    {.Name = "description",
     .Typ = "string",
     .Path = L<"description">,
     .Desc = "The description of the key provider."},
    {.Name = "keyprovider",
     .Typ = "string",
     .Path = L<"keyprovider">,
     .Desc = "The type of the key provider.",
     .Values = L<"AWS-KMS">,
     .Required = true},
    {.Name = "name",
     .Typ = "string",
     .Path = L<"name">,
     .Desc = "The name of the key provider.",
     .Required = true},
};

// Five rows share this set: rm, get, patch, migrate and test. With the fingerprint ab12, migrate
// goes to /api/v1/encryption/keyproviders/ab12/actions/migrate. The first three have the same
// template and differ in the method, so DELETE, GET and PATCH alone decide what happens to the
// key. The Path step has to keep the exact spelling of the {arnFingerPrint} placeholder, capital P
// included. The other five rows act on the tenant as a whole, have no placeholder and set Path to
// kPresentEmpty instead.
constexpr cmd::Option kEncryptionKeyproviderRmPath[] = {
    {.Name = "arnFingerPrint",
     .Typ = "string",
     .Path = L<"arnFingerPrint">,
     .AsArgument = true,
     .Desc = "The fingerprint of the ARN of the key provider's key.",
     .Required = true},
};

// The paths begin with "[]", so the body is itself an array with no object around it, as JSON
// Patch demands. Renaming a provider sends [{"op": "replace", "path": "/name", "value": "Main
// key"}]; a JSON Pointer to a property starts with a slash. The option called path is a field of
// that body and has nothing to do with the URL. Only replace is listed of the JSON Patch
// operations, and replace needs a value, hence all three are Required. The limit to name and
// description is told in words only, as path has no Values.
constexpr cmd::Option kEncryptionKeyproviderPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "A JSON Pointer to the property to replace: the name or the description.",
     .Required = true},
    {.Name = "value",
     .Typ = "string",
     .Path = L<"[]", "value">,
     .Desc = "The new name or description.",
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "encryption keyprovider ls",
     .ModuleName = "encryption",
     .ShortDescription = "List AWS key providers registered for the tenant",
     .LongDescription = "List AWS key providers registered for the tenant.",
     .PathTemplate = "/api/v1/encryption/keyproviders",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "encryption keyprovider create",
     .ModuleName = "encryption",
     .ShortDescription = "Register a new multi-region AWS-KMS key",
     .LongDescription = "Register a new multi-region AWS-KMS key. The key must meet the requirements of the "
                        "tenant's cloud region: as a rule it lies in the same AWS region as the tenant, with "
                        "a replica key in that region's disaster-recovery region.",
     .PathTemplate = "/api/v1/encryption/keyproviders",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kEncryptionKeyproviderCreateBody}},
    {.Name = "encryption keyprovider list",
     .ModuleName = "encryption",
     .ShortDescription = "Lists all key providers registered for the tenant",
     .LongDescription = "Lists all key providers registered for the tenant.",
     .PathTemplate = "/api/v1/encryption/keyproviders/actions/list",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "encryption keyprovider reset-to-default-provider",
     .ModuleName = "encryption",
     .ShortDescription = "Reset tenant key provider to default Kivo managed provider",
     .LongDescription = "Reset tenant key provider to default Kivo managed provider. Nothing changes when "
                        "the tenant already uses the default provider.",
     .PathTemplate = "/api/v1/encryption/keyproviders/actions/reset-to-default-provider",
     .Method = "POST",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "encryption keyprovider migration-details",
     .ModuleName = "encryption",
     .ShortDescription = "Retrieve most recent migration details",
     .LongDescription = "Retrieve most recent migration details. It reports the migration under way or, when "
                        "none is, the last one completed.",
     .PathTemplate = "/api/v1/encryption/keyproviders/migration/actions/details",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "encryption keyprovider rm",
     .ModuleName = "encryption",
     .ShortDescription = "Deletes the given key from the tenant",
     .LongDescription = "Deletes the given key from the tenant. The default Kivo managed provider cannot be "
                        "deleted, nor a key that is in use.",
     .PathTemplate = "/api/v1/encryption/keyproviders/{arnFingerPrint}",
     .Method = "DELETE",
     .Options = {.Path = kEncryptionKeyproviderRmPath}},
    {.Name = "encryption keyprovider get",
     .ModuleName = "encryption",
     .ShortDescription = "Retrieve key for a given ARN fingerprint",
     .LongDescription = "Retrieve key for a given ARN fingerprint.",
     .PathTemplate = "/api/v1/encryption/keyproviders/{arnFingerPrint}",
     .Method = "GET",
     .Options = {.Path = kEncryptionKeyproviderRmPath}},
    {.Name = "encryption keyprovider patch",
     .ModuleName = "encryption",
     .ShortDescription = "Patches Name & Description of a given key provider",
     .LongDescription =
         "Patches Name & Description of a given key provider. The body is an array of JSON Patch operations "
         "(RFC 6902) that replace the provider's name or description; --path gives the property's path.",
     .PathTemplate = "/api/v1/encryption/keyproviders/{arnFingerPrint}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kEncryptionKeyproviderRmPath, .Body = kEncryptionKeyproviderPatchBody}},
    {.Name = "encryption keyprovider migrate",
     .ModuleName = "encryption",
     .ShortDescription = "Migrate existing cipherkeys from current key provider to requested key provider",
     .LongDescription =
         "Migrate existing cipherkeys from current key provider to requested key provider. The tenant's "
         "active key moves to the given provider in the background while the tenant goes on working; "
         "encryption keyprovider migration-details shows the progress.",
     .PathTemplate = "/api/v1/encryption/keyproviders/{arnFingerPrint}/actions/migrate",
     .Method = "POST",
     .Options = {.Path = kEncryptionKeyproviderRmPath}},
    {.Name = "encryption keyprovider test",
     .ModuleName = "encryption",
     .ShortDescription = "Validate AWS-KMS key access",
     .LongDescription = "Validate AWS-KMS key access. It checks that the service has the access it needs to "
                        "the AWS account, the key policy and the key configuration.",
     .PathTemplate = "/api/v1/encryption/keyproviders/{arnFingerPrint}/actions/test",
     .Method = "POST",
     .Options = {.Path = kEncryptionKeyproviderRmPath}},
};

}  // namespace

// The rows are copied in table order into a vector that belongs to the caller, while the data they
// refer to stays in the static tables above. kRows here is separate from the table of the same
// name in generated/di-projects.cpp: both lie in the namespace kivo::generated, but the unnamed
// namespace keeps each local to its own source file. Only create and patch carry a body and a
// ContentType; the other POST rows, such as migrate and test, send none.
std::vector<cmd::Operation> GetEncryptionOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
