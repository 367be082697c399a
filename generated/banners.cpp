// Commands for the tenant-wide banner.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// The booleans enabled and linkEnabled are required, so false has to be given explicitly rather
// than implied by leaving them out. The link label and URL are optional, which lets a banner with
// linkEnabled false omit both. Both times are read as UTC, so a local time must be converted
// first: 09:00 at UTC+2 is given as 07:00.
constexpr cmd::Option kBannerUpsertBody[] = {
    {.Name = "enabled", .Typ = "bool", .Path = L<"enabled">, .Required = true},
    {.Name = "endTime",
     .Typ = "string",
     .Path = L<"endTime">,
     .Desc = "The date and time, in UTC, at which the banner stops being shown.",
     .Required = true},
    {.Name = "linkEnabled", .Typ = "bool", .Path = L<"linkEnabled">, .Required = true},
    {.Name = "linkLabel", .Typ = "string", .Path = L<"linkLabel">},
    {.Name = "linkUrl", .Typ = "string", .Path = L<"linkUrl">},
    {.Name = "message", .Typ = "string", .Path = L<"message">, .Required = true},
    {.Name = "startTime",
     .Typ = "string",
     .Path = L<"startTime">,
     .Desc = "The date and time, in UTC, at which the banner starts being shown.",
     .Required = true},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Values = L<"info", "warning", "error", "resolved">,
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "banner ls",
     .ModuleName = "banners",
     .ShortDescription = "Get banner",
     .LongDescription = "Get banner.",
     .PathTemplate = "/api/v1/banners",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "banner upsert",
     .ModuleName = "banners",
     .ShortDescription = "Set banner",
     .LongDescription = "Set banner. --startTime and --endTime are date-times in UTC that schedule the "
                        "tenant-wide banner shown at the top of the client.",
     .PathTemplate = "/api/v1/banners/actions/upsert",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kBannerUpsertBody}},
};

}  // namespace

// Returns ls before upsert, as in kRows. Only upsert has a body, and so only it names a content
// type.
std::vector<cmd::Operation> GetBannersOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
