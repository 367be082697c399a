// Operations of the data-governance group's semantic-types resource.
#include "generated/tables.h"

namespace kivo::generated::data_governance {
namespace {

using cmd::L;

// Describes the requests that list, create, change, delete, export and import semantic types, and
// the one that lists the dataset fields of a type. A semantic type takes one of three forms, a
// regular expression, a compound or a dictionary, and this split shapes the create, patch and
// export options. Four rows address an existing type by ID and share one path table; the other
// four have no ID in their URL. GetSemanticTypesOperations joins the option arrays to the URL
// templates and returns the rows, and itself sends nothing.
constexpr cmd::Strings kNamespace = L<"data-governance">;

// fields is one comma-separated string, as its Path has no list mark, while ids and parentIds are
// real lists. Two fields therefore go as the single value label,type, but two IDs are two
// elements.
constexpr cmd::Option kSemanticTypeLsQuery[] = {
    {.Name = "fields",
     .Typ = "string",
     .Path = L<"fields">,
     .Desc = "The fields to return. Comma-separated; id is always returned."},
    {.Name = "ids", .Typ = "string", .Path = L<"ids", "[]">, .Desc = "The IDs to select."},
    {.Name = "parentIds", .Typ = "string", .Path = L<"parentIds", "[]">, .Desc = "Parent IDs."},
};

// The first Path segment ties an option to the forms it belongs to: -0 marks the regular
// expression, -1 the compound, -2 the dictionary, and -0,1,2 an option common to all three.
// Required has to be read within a form, since config-validationPattern, config-children and
// config-values are all marked required yet belong to different forms. A dictionary thus needs
// config-validationCriteria and config-values, and may add label or activated. A new option needs
// the right segment, or it would be attached to the wrong form.
constexpr cmd::Option kSemanticTypeCreateBody[] = {
    {.Name = "activated", .Typ = "bool", .Path = L<"-0,1,2", "activated">},
    {.Name = "config-validationContent",
     .Typ = "string",
     .Path = L<"-0", "config", "validationContent">,
     .Desc = "Config validation content. Regular-expression form; which characters it validates.",
     .Values = L<"ANY_CHARACTER", "ALPHABETIC", "NUMERIC">,
     .Required = true},
    {.Name = "config-validationPattern",
     .Typ = "string",
     .Path = L<"-0", "config", "validationPattern">,
     .Desc = "Config validation pattern. Regular-expression form; the expression.",
     .Required = true},
    {.Name = "description", .Typ = "string", .Path = L<"-0,1,2", "description">},
    {.Name = "label", .Typ = "string", .Path = L<"-0,1,2", "label">},
    {.Name = "type", .Typ = "string", .Path = L<"-0,1,2", "type">},
    {.Name = "useForValidation", .Typ = "bool", .Path = L<"-0,1,2", "useForValidation">},
    {.Name = "config-children",
     .Typ = "string",
     .Path = L<"-1", "config", "children", "[]">,
     .Desc = "Config children. Compound form; the child semantic types.",
     .Required = true},
    {.Name = "config-validationCriteria",
     .Typ = "string",
     .Path = L<"-2", "config", "validationCriteria">,
     .Desc = "Config validation criteria. Dictionary form; exact match, or case and accents ignored.",
     .Values = L<"EXACT_VALUE", "IGNORE_CASE_AND_ACCENTS">,
     .Required = true},
    {.Name = "config-values",
     .Typ = "string",
     .Path = L<"-2", "config", "values", "[]">,
     .Desc = "Config values. Dictionary form; the values.",
     .Required = true},
};

// All four filters are optional, and types names the same three forms that create distinguishes.
// Listing REGEX and COMPOUND selects types of either form, not an overlap. Since an empty search
// matches nothing, a caller with no text to look for should leave the option out instead of
// passing an empty string.
constexpr cmd::Option kSemanticTypeExportBody[] = {
    {.Name = "createdBy",
     .Typ = "string",
     .Path = L<"createdBy">,
     .Desc = "The ID of the user who created it. Creator's user ID."},
    {.Name = "ids", .Typ = "string", .Path = L<"ids", "[]">, .Desc = "The IDs to select."},
    {.Name = "search",
     .Typ = "string",
     .Path = L<"search">,
     .Desc = "A search text. Case-insensitive substring of label or description; at most 500 characters; "
             "empty matches nothing."},
    {.Name = "types",
     .Typ = "string",
     .Path = L<"types", "[]">,
     .Desc = "The types. Matches any of the listed categories.",
     .Values = L<"REGEX", "DICTIONARY", "COMPOUND">},
};

// The outcome depends first on conflictResolutions, then on skipConfirmation. With resolutions the
// import runs and skipConfirmation is ignored; without them, true imports if there is no conflict,
// and false or absent gives a preview. For example, if Email and Phone both conflict and only
// Email is listed, with OVERWRITE, then Email is replaced and Phone follows
// defaultConflictStrategy, which keeps the existing type unless set otherwise. A listed element
// needs both its label and its strategy.
constexpr cmd::Option kSemanticTypeImportBody[] = {
    {.Name = "conflictResolutions-label",
     .Typ = "string",
     .Path = L<"conflictResolutions", "[]", "label">,
     .Desc = "Label in each element of conflictResolutions.",
     .Required = true},
    {.Name = "conflictResolutions-strategy",
     .Typ = "string",
     .Path = L<"conflictResolutions", "[]", "strategy">,
     .Desc = "Strategy in each element of conflictResolutions. OVERWRITE replaces the existing type, SKIP "
             "keeps it, KEEP_BOTH adds the file's type under a new label.",
     .Values = L<"OVERWRITE", "SKIP", "KEEP_BOTH">,
     .Required = true},
    {.Name = "defaultConflictStrategy",
     .Typ = "string",
     .Path = L<"defaultConflictStrategy">,
     .Desc = "Default conflict strategy. For conflicts not listed; default SKIP.",
     .Values = L<"OVERWRITE", "SKIP", "KEEP_BOTH">},
    {.Name = "file",
     .Typ = "unknown",
     .Path = L<"file">,
     .Desc = "The export file. The whole export file, unchanged, in either of the two accepted formats.",
     .Required = true},
    {.Name = "skipConfirmation",
     .Typ = "bool",
     .Path = L<"skipConfirmation">,
     .Desc = "Skip confirmation. Default false: preview only, nothing imported; true: imports unless "
             "conflicts exist; ignored when conflict resolutions are given."},
};

// The alias equals the URL placeholder, while Name carries the hyphen of the command word
// semantic-type. The rm, get, patch and dataset-field ls rows all use this table, so its Path can
// change only together with their four templates.
constexpr cmd::Option kSemanticTypeRmPath[] = {
    {.Name = "semantic-typeId",
     .Aliases = L<"semanticTypeId">,
     .Typ = "string",
     .Path = L<"semanticTypeId">,
     .AsArgument = true,
     .Desc = "The ID of the semantic type.",
     .Required = true},
};

// Offers fields as the ls table does, but without ids and parentIds, because the URL already picks
// the single type.
constexpr cmd::Option kSemanticTypeGetQuery[] = {
    {.Name = "fields",
     .Typ = "string",
     .Path = L<"fields">,
     .Desc = "The fields to return. Comma-separated; id is always returned."},
};

// Config settings are addressed by nested pointers such as /config/values, and a JSON Patch
// replace swaps the whole target, so changing one dictionary word through that path means sending
// the full list. The segment -0,1,2 stands after value here and not first as in the create table,
// so it qualifies the value itself. /type is not among the nine listed paths, although create
// accepts type.
constexpr cmd::Option kSemanticTypePatchBody[] = {
    {.Name = "op", .Typ = "string", .Path = L<"[]", "op">, .Values = L<"replace">, .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Values =
         L<"/label", "/description", "/useForValidation", "/activated", "/config/validationContent",
           "/config/validationPattern", "/config/validationCriteria", "/config/values", "/config/children">,
     .Required = true},
    {.Name = "value",
     .Typ = "string|bool|unknown",
     .Path = L<"[]", "value", "-0,1,2">,
     .Desc =
         "The new value of the property. A string for label, description and the expression, content and "
         "criteria settings, a boolean for useForValidation and activated, a list for values and children."},
};

// With a limit of 50, page 2 starts at the 51st item, since pages count from 1. Leaving out sort
// gives ascending order, the same as +datasetId, and -datasetId reverses it.
constexpr cmd::Option kSemanticTypeDatasetFieldLsQuery[] = {
    {.Name = "page", .Typ = "int", .Path = L<"page">, .Desc = "The page of results to return. From 1."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of results to return. Items a page."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. Ascending by default.",
     .Values = L<"+datasetId", "-datasetId">},
};

}  // namespace

// Needs no setup before the call. It has no error result of its own; a failed allocation while the
// vector is filled would surface as an exception.
std::vector<cmd::Operation> GetSemanticTypesOperations() {
  // Rows that share a URL are told apart by Method: ls and create use the collection URL with GET
  // and POST, while rm, get and patch use the item URL with DELETE, GET and PATCH. Export reads,
  // yet is a POST, as its filters form a body. The long texts of create and import quote option
  // names, so renaming such an option means editing the text too. Only dataset-field ls sets
  // IsListOperation; the plain ls has no page or limit option.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "data-governance semantic-type ls",
       .ModuleName = "semantic-types",
       .ShortDescription = "List semantic types",
       .LongDescription = "List semantic types.",
       .PathTemplate = "/api/data-governance/semantic-types",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kSemanticTypeLsQuery},
       .Namespace = kNamespace},
      {.Name = "data-governance semantic-type create",
       .ModuleName = "semantic-types",
       .ShortDescription = "Create a semantic type",
       .LongDescription =
           "Create a semantic type.\n\nA semantic type takes one of three forms:\n\n- a regular expression "
           "(`config-validationContent`, `config-validationPattern`);\n- a compound of other semantic types "
           "(`config-children`);\n- a dictionary of values (`config-validationCriteria`, `config-values`).",
       .PathTemplate = "/api/data-governance/semantic-types",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kSemanticTypeCreateBody},
       .Namespace = kNamespace},
      {.Name = "data-governance semantic-type export",
       .ModuleName = "semantic-types",
       .ShortDescription = "Export semantic types as a JSON file",
       .LongDescription = "Export semantic types as a JSON file.",
       .PathTemplate = "/api/data-governance/semantic-types/actions/export",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kSemanticTypeExportBody},
       .Namespace = kNamespace},
      {.Name = "data-governance semantic-type import",
       .ModuleName = "semantic-types",
       .ShortDescription = "Import semantic types from a JSON file",
       .LongDescription =
           "Import semantic types from a JSON file.\n\nWithout conflict resolutions and without "
           "`skipConfirmation`, the call is a preview that imports nothing. With `skipConfirmation` it "
           "imports unless conflicts exist; with conflict resolutions it always imports, using "
           "`defaultConflictStrategy` (SKIP by default) for the labels not listed.",
       .PathTemplate = "/api/data-governance/semantic-types/actions/import",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kSemanticTypeImportBody},
       .Namespace = kNamespace},
      {.Name = "data-governance semantic-type rm",
       .ModuleName = "semantic-types",
       .ShortDescription = "Delete a semantic type",
       .LongDescription = "Delete a semantic type.",
       .PathTemplate = "/api/data-governance/semantic-types/{semanticTypeId}",
       .Method = "DELETE",
       .Options = {.Path = kSemanticTypeRmPath},
       .Namespace = kNamespace},
      {.Name = "data-governance semantic-type get",
       .ModuleName = "semantic-types",
       .ShortDescription = "Read a semantic type",
       .LongDescription = "Read a semantic type.",
       .PathTemplate = "/api/data-governance/semantic-types/{semanticTypeId}",
       .Method = "GET",
       .Options = {.Path = kSemanticTypeRmPath, .Query = kSemanticTypeGetQuery},
       .Namespace = kNamespace},
      {.Name = "data-governance semantic-type patch",
       .ModuleName = "semantic-types",
       .ShortDescription = "Change a semantic type by JSON Patch",
       .LongDescription = "Change a semantic type by JSON Patch.",
       .PathTemplate = "/api/data-governance/semantic-types/{semanticTypeId}",
       .Method = "PATCH",
       .ContentType = "application/json",
       .Options = {.Path = kSemanticTypeRmPath, .Body = kSemanticTypePatchBody},
       .Namespace = kNamespace},
      {.Name = "data-governance semantic-type dataset-field ls",
       .ModuleName = "semantic-types",
       .ShortDescription = "List the dataset fields of a semantic type",
       .LongDescription = "List the dataset fields of a semantic type.",
       .PathTemplate = "/api/data-governance/semantic-types/{semanticTypeId}/dataset-fields",
       .Method = "GET",
       .Options = {.Path = kSemanticTypeRmPath, .Query = kSemanticTypeDatasetFieldLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
  };
  // The braced list initialises the returned vector itself, so each row is copied once and no
  // second vector is made.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::data_governance
