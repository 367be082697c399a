/*
 * Builds an app's data model by asking the engine for tables, keys, field names, field
 * descriptions and sample values, then joining the results by name with optional REST metadata.
 * GetModelMetadata drives this: the table check comes first, then the field name list, whose order
 * decides the order of the field models. Descriptions and samples are fetched concurrently, with
 * each task writing only its own slot of a vector sized beforehand, so no lock is needed and the
 * order stays that of the name list. The field content functions also serve single fields, as text
 * or as a table.
 */
#include "internal/commands/engine/engineutils/metadata.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "internal/log/message.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::engineutils {

namespace {

// Field descriptions and samples are read concurrently, but by a bounded number of workers:
// an app may have thousands of fields, and the session's queue bounds the calls in flight anyway.
constexpr size_t kWorkers = 16;

// Runs work(i) for every i below n on up to kWorkers threads; each i runs exactly once.
template <typename F>
void ForEachIndex(size_t n, const F& work) {
  // The shared counter hands out the indices: each fetch-and-increment gives a different i, so no
  // index runs twice, and a slow item holds up only the worker that took it.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < n; i = next++) work(i);
  };
  // Declared after the counter and the lambda, so the threads are joined before either is
  // destroyed. The function therefore returns only once all the work is done, and callers may read
  // the results straight away.
  std::vector<std::jthread> threads;
  // Counting starts at 1 because the calling thread is a worker too: n = 5 starts 4 threads, n =
  // 100 starts 15, and n = 1 starts none.
  for (size_t t = 1; t < std::min(n, kWorkers); ++t) threads.emplace_back(worker);
  if (n > 0) worker();
}

// An empty model counts as an error here, so code after a successful call can rely on at least one
// table.
Expected<pavo::TablesAndKeys> ReadTablesAndKeys(const context::Context& ctx, const pavo::Doc& app) {
  auto tk = app.GetTablesAndKeys(ctx);
  if (!tk) return std::unexpected(gofmt::Errorf("could not retrieve tables and keys: %w", tk.error()));
  if (tk->tables.empty()) return errors::Fail("the data model is empty");
  return tk;
}

pavo::SortCriteria SortByExpression(const std::string& expression) {
  pavo::SortCriteria s;
  s.kSortByExpression = -1;
  s.kExpression = pavo::ValueExpr{expression};
  return s;
}

// Every field against every table, counted with the engine's system fields: one row per field.
pavo::GenericObjectProperties SystemTableHypercube() {
  pavo::NxInlineDimensionDef field_def;
  field_def.kFieldDefs = {"=$Field"};
  field_def.kSortCriterias = {SortByExpression("=count($Table)")};
  pavo::NxInlineDimensionDef table_def;
  table_def.kFieldDefs = {"=$Table"};
  table_def.kSortCriterias = {SortByExpression("=count($Field)")};
  pavo::NxDimension field_dim, table_dim;
  field_dim.kDef = field_def;
  table_dim.kDef = table_def;

  pavo::NxInlineMeasureDef rows;
  rows.kDef = "=sum($Rows)";
  pavo::SortCriteria by_numeric;
  by_numeric.kSortByNumeric = -1;
  pavo::NxMeasure measure;
  measure.kDef = rows;
  measure.kSortBy = by_numeric;

  pavo::HyperCubeDef cube;
  // The order matters together with the single left dimension below: fields go to the left side
  // and tables across the top. GetSortedFieldsNames reads the left side as field names, so
  // swapping the two would give it table names.
  cube.kDimensions = {field_dim, table_dim};
  cube.kMeasures = {measure};
  cube.kInitialDataFetch = {pavo::NxPage{0, 0, 1000, 1000}};
  cube.kMode = "P";
  cube.kNoOfLeftDims = 1;

  pavo::GenericObjectProperties props;
  props.kInfo = pavo::NxInfo{"", "my-pivot-hypercube"};
  props.kHyperCubeDef = cube;
  return props;
}

// The count becomes the height of the one page fetched, so it limits the number of values the
// engine sends with the layout.
pavo::GenericObjectProperties FieldValueList(const std::string& field, int count) {
  pavo::NxInlineDimensionDef def;
  def.kFieldDefs = {field};
  pavo::SortCriteria by_frequency;
  by_frequency.kSortByFrequency = 1;
  def.kSortCriterias = {by_frequency};
  pavo::ListObjectDef list;
  list.kDef = def;
  list.kShowAlternatives = true;
  list.kFrequencyMode = "NX_FREQUENCY_VALUE";
  list.kInitialDataFetch = {pavo::NxPage{0, 0, 1, count}};

  pavo::GenericObjectProperties props;
  props.kInfo = pavo::NxInfo{"", "my-straight-hypercube"};
  props.kListObjectDef = list;
  return props;
}

std::vector<FieldModel> CreateFieldModels(const context::Context& ctx, const pavo::Doc& app,
                                          const std::vector<std::string>& names,
                                          const rest::RestMetadata* rest) {
  // A slot left empty marks a field whose description could not be read.
  std::vector<std::optional<pavo::FieldDescription>> descriptions(names.size());
  ForEachIndex(names.size(), [&](size_t i) {
    auto d = app.GetFieldDescription(ctx, names[i]);
    if (!d) {
      log::Errorf("could not retrieve field description for '%s': %s\n", names[i], d.error().message());
      return;
    }
    descriptions[i] = std::move(*d);
  });
  std::vector<FieldModel> out;
  for (size_t i = 0; i < names.size(); ++i) {
    // Skipping failed fields makes the result shorter than the name list, so positions in the two
    // must not be matched up afterwards.
    if (!descriptions[i]) continue;
    FieldModel m;
    m.description = std::move(*descriptions[i]);
    if (const auto* r = rest::FieldByName(rest, names[i])) m.rest = *r;
    out.push_back(std::move(m));
  }
  return out;
}

std::map<std::string, std::string> BuildSampleContent(const context::Context& ctx, const pavo::Doc& app,
                                                      const std::vector<std::string>& names) {
  std::vector<std::string> samples(names.size());
  ForEachIndex(names.size(), [&](size_t i) {
    auto s = GetFieldContentAsString(ctx, app, names[i], 40);
    // A failed read leaves the sample as an empty string, and the field still gets its entry in
    // the map.
    if (s) samples[i] = std::move(*s);
  });
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < names.size(); ++i) out[names[i]] = std::move(samples[i]);
  return out;
}

std::string JoinNames(const std::vector<pavo::FieldInTableData>& fields) {
  std::string s;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) s += ", ";
    s += fields[i].kName;
  }
  return s;
}

}  // namespace

Expected<std::vector<std::string>> GetSortedFieldsNames(const context::Context& ctx, const pavo::Doc& app) {
  auto cube = app.CreateSessionObject(ctx, SystemTableHypercube());
  if (!cube) return std::unexpected(gofmt::Errorf("could not create system table: %w", cube.error()));
  // A call that returns without an error may still yield no object, so this is checked apart from
  // the failure above.
  if (!cube->Exists()) return errors::Fail("could not create system table");
  auto layout = cube->GetLayout(ctx);
  if (!layout) return std::unexpected(gofmt::Errorf("could not fetch system table: %w", layout.error()));
  if (!layout->kHyperCube || layout->kHyperCube->kPivotDataPages.empty()) {
    return errors::Fail("could not fetch system table: the layout has no data page");
  }
  const auto& page = layout->kHyperCube->kPivotDataPages.front();
  std::vector<std::string> names;
  // Both lengths bound the loop, so a data row without a left header, or a header without a data
  // row, gives no name.
  for (size_t i = 0; i < page.kData.size() && i < page.kLeft.size(); ++i)
    names.push_back(page.kLeft[i].kText);
  return names;
}

// Failures are treated in two ways: a refused request is logged and gives an empty list, while a
// layout without list data is an error. An empty result therefore does not prove that the field
// has no values.
Expected<std::vector<std::string>> GetFieldContent(const context::Context& ctx, const pavo::Doc& app,
                                                   const std::string& field, int count) {
  auto list = app.CreateSessionObject(ctx, FieldValueList(field, count));
  if (!list) {
    log::Error(list.error().message());
    return std::vector<std::string>{};
  }
  if (!list->Exists()) {
    log::Error("could not create the value list of field '" + field + "'");
    return std::vector<std::string>{};
  }
  auto layout = list->GetLayout(ctx);
  if (!layout) {
    log::Error(layout.error().message());
    return std::vector<std::string>{};
  }
  if (!layout->kListObject || layout->kListObject->kDataPages.empty()) {
    return errors::Fail(gofmt::Sprintf("no field by name '%s'", field));
  }
  std::vector<std::string> values;
  for (const auto& page : layout->kListObject->kDataPages) {
    for (const auto& row : page.kMatrix) {
      for (const auto& cell : row) {
        std::string text = cell.kText.empty() ? "<empty>" : cell.kText;
        // The mark appears only for repeated values: a frequency of "12" turns Sweden into
        // Sweden(12x), while "1" or no frequency leaves the text bare.
        if (cell.kFrequency.empty() || cell.kFrequency == "1") {
          values.push_back(std::move(text));
        } else {
          values.push_back(text + "(" + cell.kFrequency + "x)");
        }
      }
    }
  }
  return values;
}

Expected<std::string> GetFieldContentAsString(const context::Context& ctx, const pavo::Doc& app,
                                              const std::string& field, int max_length) {
  // Half the length is enough values to ask for, since each takes at least one byte and all but
  // the first a two-byte separator: a limit of 40 fetches up to 20.
  auto values = GetFieldContent(ctx, app, field, max_length / 2);
  if (!values) return std::unexpected(values.error());
  if (values->empty()) return std::string();
  // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
  // unsigned number.
  const size_t max = static_cast<size_t>(std::max(max_length, 0));
  const std::string& first = values->front();
  // The dots count towards the limit: with 40, a first value of 45 bytes is cut to 37 plus "...".
  if (first.size() > max) return first.substr(0, max >= 3 ? max - 3 : 0) + "...";
  std::string text;
  for (size_t i = 0; i < values->size(); ++i) {
    const std::string& v = (*values)[i];
    // Two bytes are set aside for the separator. With a limit of 40 and 30 bytes gathered, a value
    // of 7 is added, giving 39, but one of 8 ends the loop; later, shorter values are not tried.
    if (text.size() + v.size() + 2 >= max) break;
    if (i > 0) text += ", ";
    text += v;
  }
  return text;
}

Expected<std::string> GetFieldContentAsTable(const context::Context& ctx, const pavo::Doc& app,
                                             const std::string& field, int max_rows) {
  auto values = GetFieldContent(ctx, app, field, max_rows);
  if (!values) return std::unexpected(values.error());
  std::string text;
  for (const auto& v : *values) text += v + "\n";
  return text;
}

Status EnsureModelExists(const context::Context& ctx, const pavo::Doc& app) {
  auto tk = ReadTablesAndKeys(ctx, app);
  if (!tk) return std::unexpected(tk.error());
  return {};
}

std::string FormatBytes(int64_t count) {
  if (count < 1024) return gofmt::Sprintf("%d", count);
  // Dividing by 1024 is exact in binary floating point, so the unit is the largest one the
  // count reaches, with no logarithm rounding it up just below a power of 1024.
  double n = static_cast<double>(count);
  // Counts the divisions and so picks the unit: 5242880 becomes 5120, then 5.0 with e = 2, giving
  // "5.0M". The loop body runs at least once and stops at 6, which keeps e - 1 inside the unit
  // letters.
  int e = 0;
  do {
    n /= 1024.0;
    ++e;
  } while (e < 6 && n >= 1024.0);
  return gofmt::Sprintf("%.1f", n) + std::string(1, "kMGTPE"[e - 1]);
}

Expected<ModelMetadata> GetModelMetadata(const context::Context& ctx, const pavo::Doc& app,
                                         rest::Caller* rest_caller, bool keys_only) {
  auto tk = ReadTablesAndKeys(ctx, app);
  if (!tk) return std::unexpected(tk.error());

  ModelMetadata meta;
  if (rest_caller != nullptr) {
    // A REST failure is not passed on; the model is then built from engine data alone.
    if (auto r = rest_caller->ReadRestMetadata(ctx)) meta.RestMetadata = std::move(*r);
  }
  if (!meta.RestMetadata) log::Info("No REST metadata available.");
  // Points into meta, so meta.RestMetadata must not be reassigned or moved while the joins below
  // use it.
  const rest::RestMetadata* rest = meta.RestMetadata ? &*meta.RestMetadata : nullptr;

  auto names = GetSortedFieldsNames(ctx, app);
  if (!names) return std::unexpected(names.error());
  std::vector<FieldModel> fields = CreateFieldModels(ctx, app, *names, rest);
  if (keys_only) {
    // Tags are part of the description, so this filter can run only after the descriptions have
    // been read.
    std::erase_if(fields, [](const FieldModel& f) {
      const auto& tags = f.description.kTags;
      return std::find(tags.begin(), tags.end(), "$key") == tags.end();
    });
  }

  for (auto& t : tk->tables) {
    TableModel m;
    if (const auto* r = rest::TableByName(rest, t.kName)) m.rest = *r;
    meta.FieldsInTableTexts[t.kName] = JoinNames(t.kFields);
    // Moves the table out of tk, so its name and fields must be used before this line.
    m.table = std::move(t);
    meta.Tables.push_back(std::move(m));
  }
  // Runs after meta.Tables is complete, because FieldInTable[i] belongs to Tables[i]. A field
  // found in the first and third of three tables gets data, nothing, data; the empty entry keeps
  // the positions aligned.
  for (auto& f : fields) {
    for (const auto& t : meta.Tables) {
      std::optional<pavo::FieldInTableData> in;
      for (const auto& d : t.table.kFields) {
        if (d.kName == f.description.kName) {
          in = d;
          break;
        }
      }
      f.FieldInTable.push_back(std::move(in));
    }
  }
  meta.Fields = std::move(fields);
  meta.SourceKeys = std::move(tk->keys);
  // Samples of every listed field, also those that keys_only left out.
  meta.SampleContentByFieldName = BuildSampleContent(ctx, app, *names);
  return meta;
}

}  // namespace kivo::engineutils
