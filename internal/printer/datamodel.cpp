/*
 * Turns an analysed data model into tab-separated rows that a TabWriter aligns. PrintMetadata runs
 * the three table functions in turn; each builds and flushes its own writer, so column widths are
 * not shared between sections. The metadata is only read, and a missing REST figure becomes "N/A"
 * instead of stopping the output. PrintFieldValues stands apart: it asks the engine itself and
 * passes failures back.
 */
#include "internal/printer/datamodel.h"

#include "internal/log/message.h"
#include "internal/printer/printer.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::printer {

namespace {

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += sep;
    s += items[i];
  }
  return s;
}

// Both numbers appear only when values repeat: 3 distinct of 10 gives "3/10", 10 of 10 gives just
// "10".
std::string UniqueAndTotal(const pavo::FieldDescription& d) {
  if (d.kCardinal < d.kTotalCount) return gofmt::Sprintf("%d/%d", d.kCardinal, d.kTotalCount);
  return gofmt::Sprintf("%d", d.kTotalCount);
}

// Taken from the REST metadata, not added up from the rows, so it need not equal the sum of the
// RAM column.
std::string TotalRam(const engineutils::ModelMetadata& meta) {
  return meta.RestMetadata ? engineutils::FormatBytes(meta.RestMetadata->StaticByteSize) : "N/A";
}

}  // namespace

std::string FieldInTableToText(const pavo::FieldInTableData& data) {
  // With 5 distinct values, 8 non-null, 10 rows and a primary key the text grows to "5/8", "5/8+2"
  // and then "5/8+2**".
  std::string s = gofmt::Sprintf("%d/%d", data.knTotalDistinctValues, data.knNonNulls);
  if (data.knNonNulls < data.knRows) s += gofmt::Sprintf("+%d", data.knRows - data.knNonNulls);
  if (data.kKeyType == "ANY_KEY") {
    s += "*";
  } else if (data.kKeyType == "PRIMARY_KEY") {
    s += "**";
  } else if (data.kKeyType == "PERFECT_KEY") {
    s += "***";
  } else if (data.kKeyType != "NOT_KEY") {
    s += "?";
  }
  return s;
}

void PrintFields(const engineutils::ModelMetadata& meta, bool keys_only, const log::PrintMode& mode) {
  // keys_only picks the wording here and filters nothing: the rows are whatever meta.Fields holds.
  // The test counts system fields too, so a model with only those still prints a header and the
  // total.
  if (meta.Fields.empty()) {
    log::Info(keys_only ? "No key fields found." : "No fields found.");
    return;
  }
  std::ostream& w = mode.Stdout();
  if (mode.BashMode() || mode.QuietMode()) {
    for (const auto& f : meta.Fields) {
      if (!f.description.kIsSystem) PrintToBashComp(w, f.description.kName);
    }
    return;
  }
  // Decided once for the whole table, so the header and the field rows agree on whether the sixth
  // cell exists.
  const bool samples = meta.SampleContentByFieldName.has_value();
  TabWriter t(w, 0, 0, 5, ' ');
  t.Write(std::string("FIELD\tUNIQ/TOTAL\tRAM\tTAGS\tTABLES") + (samples ? "\tSAMPLE CONTENT" : "") + "\n");
  for (const auto& f : meta.Fields) {
    const auto& d = f.description;
    if (d.kIsSystem) continue;
    std::vector<std::string> in_tables;
    for (size_t j = 0; j < f.FieldInTable.size() && j < meta.Tables.size(); ++j) {
      // Entry j belongs to meta.Tables[j], so both lists must keep the same order; an empty entry
      // means the field is not in that table.
      if (f.FieldInTable[j])
        in_tables.push_back(meta.Tables[j].table.kName + ": " + FieldInTableToText(*f.FieldInTable[j]));
    }
    std::string row = d.kName + "\t" + UniqueAndTotal(d) + "\t" + engineutils::FormatBytes(d.kByteSize) +
                      "\t" + Join(d.kTags, ", ") + "\t" + Join(in_tables, ", ");
    if (samples) {
      // A field without a sample still gets its cell, left empty.
      auto it = meta.SampleContentByFieldName->find(d.kName);
      row += "\t" + (it == meta.SampleContentByFieldName->end() ? std::string() : it->second);
    }
    t.Write(row + "\n");
  }
  t.Write("Total RAM\t-\t" + TotalRam(meta) + "\t-\t-\t-\n");
  t.Flush();
}

void PrintTables(const engineutils::ModelMetadata& meta, const log::PrintMode& mode) {
  TabWriter t(mode.Stdout(), 0, 0, 5, ' ');
  t.Write("NAME\tROW COUNT\tRAM\tFIELDS\n");
  for (const auto& m : meta.Tables) {
    // The field texts are keyed by table name; a table without an entry keeps an empty last cell.
    auto fields = meta.FieldsInTableTexts.find(m.table.kName);
    t.Write(m.table.kName + "\t" + gofmt::Sprintf("%d", m.table.kNoOfRows) + "\t" +
            (m.rest ? engineutils::FormatBytes(m.rest->ByteSize) : std::string("N/A")) + "\t" +
            (fields == meta.FieldsInTableTexts.end() ? std::string() : fields->second) + "\n");
  }
  t.Write("Total RAM\t-\t" + TotalRam(meta) + "\t-\n");
  t.Flush();
}

void PrintAssociations(const engineutils::ModelMetadata& meta, const log::PrintMode& mode) {
  std::ostream& w = mode.Stdout();
  if (meta.SourceKeys.empty()) {
    qprint(w, "No table associations found.");
    return;
  }
  TabWriter t(w, 0, 0, 5, ' ');
  t.Write("FIELD(S)\tLINKED TABLES\n");
  // A key of fields A and B that links T1 and T2 becomes "A + B" and "T1 <--> T2".
  for (const auto& k : meta.SourceKeys)
    t.Write(Join(k.kKeyFields, " + ") + "\t" + Join(k.kTables, " <--> ") + "\n");
  t.Flush();
}

void PrintMetadata(const engineutils::ModelMetadata& meta, const log::PrintMode& mode) {
  std::ostream& w = mode.Stdout();
  // Titles go straight to the stream while table rows wait in a writer, so each section has to
  // flush before the next title is written. The titles appear in bash and quiet mode as well.
  qprint(w, "*** Fields ***");
  PrintFields(meta, false, mode);
  qprint(w, "\n*** Tables ***");
  PrintTables(meta, mode);
  qprint(w, "\n*** Associations ***");
  PrintAssociations(meta, mode);
}

Status PrintFieldValues(const context::Context& ctx, const pavo::Doc& app, const std::string& field,
                        const log::PrintMode& mode) {
  if (auto st = engineutils::EnsureModelExists(ctx, app); !st) return st;
  auto text = engineutils::GetFieldContentAsTable(ctx, app, field, 100);
  if (!text) return std::unexpected(text.error());
  // Reached only after both engine calls succeeded, so a failure leaves the output untouched.
  qprint(mode.Stdout(), *text);
  return {};
}

}  // namespace kivo::printer
