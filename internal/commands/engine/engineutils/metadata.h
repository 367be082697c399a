// An app's data model as the analysis commands show it: tables, fields with their sizes, tags,
// tables and sample values, and the keys that link tables. Gathered from the engine and, where
// the REST API offers it, from the app's data-model metadata (sizes in bytes).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/rest/rest.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::engineutils {

struct TableModel {
  pavo::TableRecord table;
  // The first REST table entry of the same name.
  std::optional<rest::RestTableMetadata> rest;
};

struct FieldModel {
  pavo::FieldDescription description;
  // The first REST field entry of the same name.
  std::optional<rest::RestFieldMetadata> rest;
  // One entry per table of the metadata, in the same order: the field's data in that table.
  std::vector<std::optional<pavo::FieldInTableData>> FieldInTable;
};

struct ModelMetadata {
  std::vector<TableModel> Tables;
  std::vector<FieldModel> Fields;
  std::vector<pavo::SourceKeyRecord> SourceKeys;
  std::optional<rest::RestMetadata> RestMetadata;
  // Table name -> its field names joined by ", ".
  std::map<std::string, std::string> FieldsInTableTexts;
  // Field name -> its sample text; absent when no samples were read.
  std::optional<std::map<std::string, std::string>> SampleContentByFieldName;
};

// The model with one field model per name of the engine's field list (only fields tagged
// "$key" with keys_only). `rest_caller` may be null: the REST sizes are then left out, as when
// the endpoint fails. A field whose description cannot be read is logged and left out.
Expected<ModelMetadata> GetModelMetadata(const context::Context& ctx, const pavo::Doc& app,
                                         rest::Caller* rest_caller, bool keys_only);

// Fails unless the data model has at least one table.
Status EnsureModelExists(const context::Context& ctx, const pavo::Doc& app);

// The field's most frequent values, joined by ", ", in at most about max_length bytes.
Expected<std::string> GetFieldContentAsString(const context::Context& ctx, const pavo::Doc& app,
                                              const std::string& field, int max_length);
// Up to max_rows values, each followed by a line end.
Expected<std::string> GetFieldContentAsTable(const context::Context& ctx, const pavo::Doc& app,
                                             const std::string& field, int max_rows);

// A byte count as text: 1023, 1.0k, 1.5k, 5.0M, ...
std::string FormatBytes(int64_t count);

// The names of the engine's field list (at most 1000), in the engine's order.
Expected<std::vector<std::string>> GetSortedFieldsNames(const context::Context& ctx, const pavo::Doc& app);

// The value texts of a field with their frequency marks ("Sweden(12x)"), at most `count`.
Expected<std::vector<std::string>> GetFieldContent(const context::Context& ctx, const pavo::Doc& app,
                                                   const std::string& field, int count);

}  // namespace kivo::engineutils
