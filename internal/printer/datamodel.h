// Output of the data-model analysis: fields, tables, associations, all three, and a field's
// top values.
#pragma once

#include <string>

#include "internal/commands/engine/engineutils/metadata.h"
#include "internal/log/print_mode.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::printer {

// Bash or quiet mode: the names of the non-system fields; every other mode (JSON included): the
// table of fields with their counts, sizes, tags, tables and sample values.
void PrintFields(const engineutils::ModelMetadata& meta, bool keys_only, const log::PrintMode& mode);
// The table of tables, in every print mode.
void PrintTables(const engineutils::ModelMetadata& meta, const log::PrintMode& mode);
// The table of key fields and the tables they link, in every print mode.
void PrintAssociations(const engineutils::ModelMetadata& meta, const log::PrintMode& mode);
// Fields, tables and associations, each under a title.
void PrintMetadata(const engineutils::ModelMetadata& meta, const log::PrintMode& mode);
// The field's top 100 values, one a line; fails on an empty data model before reading the field.
Status PrintFieldValues(const context::Context& ctx, const pavo::Doc& app, const std::string& field,
                        const log::PrintMode& mode);

// A field's counts in one table: distinct/non-null, "+nulls" when some rows have none, and its
// key mark ("*" any key, "**" primary, "***" perfect, "" not a key, "?" unknown).
std::string FieldInTableToText(const pavo::FieldInTableData& data);

}  // namespace kivo::printer
