// Operations of the report-templates resource.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Paging works by count, not by cursor: skip 40 with limit 20 gives the items 41 to 60, the third
// page of that size. The name search has wildcards on both sides and ignores case, so "sale" also
// finds "Wholesale". The Path of sort ends in "[]", which makes it a list, and Values holds four
// fields in three forms each, twelve entries in all. A field without a sign sorts in ascending
// order, the same as with "+".
constexpr cmd::Option kReportTemplateLsQuery[] = {
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "If present, restricts the number of returned items to this value."},
    {.Name = "name",
     .Typ = "string",
     .Path = L<"name">,
     .Desc = "Template name to search and filter for: case-insensitive open search with wildcards both as "
             "prefix and suffix."},
    {.Name = "ownerId",
     .Typ = "string",
     .Path = L<"ownerId">,
     .Desc = "Returns the templates of the given owner."},
    {.Name = "skip",
     .Typ = "int",
     .Path = L<"skip">,
     .Desc = "If present, skips this number of the returned values in the result set (for paging)."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort", "[]">,
     .Desc = "Field to sort by; a \"+\" or \"-\" prefix asks for ascending or descending order; ascending by "
             "default.",
     .Values = L<"name", "+name", "-name", "createdAt", "+createdAt", "-createdAt", "updatedAt", "+updatedAt",
                 "-updatedAt", "type", "+type", "-type">},
    {.Name = "sourceAppId",
     .Typ = "string",
     .Path = L<"sourceAppId">,
     .Desc = "Returns the templates that use the given app as data source."},
};

// The template file has to be uploaded first, because temporaryContentId is Required and refers to
// that upload. The two source entries work together: with "validate" the template has to belong
// already to the app in sourceAppId, with "replace" it is moved to that app. Without sourceAppId,
// the id in the metadata of the file is used.
constexpr cmd::Option kReportTemplateCreateBody[] = {
    {.Name = "description", .Typ = "string", .Path = L<"description">},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Required = true},
    {.Name = "sourceAppAction",
     .Typ = "string",
     .Path = L<"sourceAppAction">,
     .Desc = "Action to perform with the given source app id: \"validate\" verifies that the template's "
             "source app matches the given value; \"replace\" migrates the template to a different app by "
             "replacing the source app id.",
     .Values = L<"validate", "replace">},
    {.Name = "sourceAppId",
     .Typ = "string",
     .Path = L<"sourceAppId">,
     .Desc = "ID of the app that the template uses as data source; when no value is given, the id stored in "
             "the template file's metadata is used."},
    {.Name = "temporaryContentId",
     .Typ = "string",
     .Path = L<"temporaryContentId">,
     .Desc = "ID of a previously uploaded temporary content file.",
     .Required = true},
};

// The rm, get and download operations share this list, which is why Desc is worded in general and
// adds the case of deletion in brackets. The Path segment matches the {id} placeholder of all
// three templates.
constexpr cmd::Option kReportTemplateRmPath[] = {
    {.Name = "report-templateId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "ID of the report template (for report-template rm, of the template to delete).",
     .Required = true},
};

// Differs from kReportTemplateRmPath only in Desc, so that the help text can name the patch; a
// renamed placeholder concerns both lists.
constexpr cmd::Option kReportTemplatePatchPath[] = {
    {.Name = "report-templateId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "ID of the report template to patch.",
     .Required = true},
};

// Each Path begins with "[]", so the body itself is an array, and its elements are objects with
// these four members, as in JSON Patch: [{"op": "replace", "path": "/name", "value": "Q1"}]. The
// type of value is "unknown" because it depends on the member that is patched. No entry is
// Required, since which ones are needed depends on op: a move uses from, a replace uses value.
constexpr cmd::Option kReportTemplatePatchBody[] = {
    {.Name = "from", .Typ = "string", .Path = L<"[]", "from">},
    {.Name = "op", .Typ = "string", .Path = L<"[]", "op">},
    {.Name = "path", .Typ = "string", .Path = L<"[]", "path">},
    {.Name = "value", .Typ = "unknown", .Path = L<"[]", "value">},
};

// Again the same {id} entry with its own Desc; Name, alias and Path have to stay equal to those of
// the other two lists.
constexpr cmd::Option kReportTemplateUpdatePath[] = {
    {.Name = "report-templateId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "ID of the report template to update.",
     .Required = true},
};

// Unlike the create list, this one has no sourceAppId entry. Both name and temporaryContentId are
// Required, so even a mere change of name through update needs an uploaded file; the patch
// operation has no such condition.
constexpr cmd::Option kReportTemplateUpdateBody[] = {
    {.Name = "description", .Typ = "string", .Path = L<"description">},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Required = true},
    {.Name = "sourceAppAction",
     .Typ = "string",
     .Path = L<"sourceAppAction">,
     .Desc = "Action to perform with the new source app: \"validate\" verifies that the source app of the "
             "uploaded template matches the target app; \"replace\" migrates the uploaded template to the "
             "target app by replacing the source app id.",
     .Values = L<"validate", "replace">},
    {.Name = "temporaryContentId",
     .Typ = "string",
     .Path = L<"temporaryContentId">,
     .Desc = "ID of a previously uploaded temporary content file.",
     .Required = true},
};

}  // namespace

std::vector<cmd::Operation> GetReportTemplatesOperations() {
  // Five rows use the same template with {id}, or extend it, and need a path list; ls and create
  // have no placeholder and give the empty list. ContentType appears just on the three rows with a
  // Body. The download row is a POST without a body, and HasBinaryResponse marks its answer as a
  // file and not JSON text, so the flag has to stay with that row.
  return {
      {.Name = "report-template ls",
       .ModuleName = "report-templates",
       .ShortDescription = "Get descriptive info for the specified templates",
       .LongDescription = "Get descriptive info for the specified templates",
       .PathTemplate = "/api/v1/report-templates",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kReportTemplateLsQuery},
       .IsListOperation = true},
      {.Name = "report-template create",
       .ModuleName = "report-templates",
       .ShortDescription = "Create a new report template",
       .LongDescription = "Create a new report template",
       .PathTemplate = "/api/v1/report-templates",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kReportTemplateCreateBody}},
      {.Name = "report-template rm",
       .ModuleName = "report-templates",
       .ShortDescription = "Delete the specified report template",
       .LongDescription = "Delete the specified report template",
       .PathTemplate = "/api/v1/report-templates/{id}",
       .Method = "DELETE",
       .Options = {.Path = kReportTemplateRmPath}},
      {.Name = "report-template get",
       .ModuleName = "report-templates",
       .ShortDescription = "Get descriptive info for the specified report template",
       .LongDescription = "Get descriptive info for the specified report template",
       .PathTemplate = "/api/v1/report-templates/{id}",
       .Method = "GET",
       .Options = {.Path = kReportTemplateRmPath}},
      {.Name = "report-template patch",
       .ModuleName = "report-templates",
       .ShortDescription = "Patch an existing report template",
       .LongDescription = "Patch an existing report template",
       .PathTemplate = "/api/v1/report-templates/{id}",
       .Method = "PATCH",
       .ContentType = "application/json",
       .Options = {.Path = kReportTemplatePatchPath, .Body = kReportTemplatePatchBody}},
      {.Name = "report-template update",
       .ModuleName = "report-templates",
       .ShortDescription = "Update an existing report template",
       .LongDescription = "Update an existing report template",
       .PathTemplate = "/api/v1/report-templates/{id}",
       .Method = "PUT",
       .ContentType = "application/json",
       .Options = {.Path = kReportTemplateUpdatePath, .Body = kReportTemplateUpdateBody}},
      {.Name = "report-template download",
       .ModuleName = "report-templates",
       .ShortDescription = "Download the template file of the specified report template",
       .LongDescription = "Download the template file of the specified report template",
       .PathTemplate = "/api/v1/report-templates/{id}/actions/download",
       .Method = "POST",
       .Options = {.Path = kReportTemplateRmPath},
       .HasBinaryResponse = true},
  };
}

}  // namespace kivo::generated
