/*
 * Writes who the command line is connected to and, with an app open, words the table count as
 * empty, singular or plural. The count costs one engine call, made by dataModelTableCount after
 * the connection line is out.
 */
#include "internal/printer/status.h"

#include "platform/gofmt/gofmt.h"

namespace kivo::printer {

int dataModelTableCount(const context::Context& ctx, const pavo::Doc& doc) {
  auto tables = doc.GetTablesAndKeys(ctx);
  // A data model that cannot be read is reported as empty: the connection itself is fine.
  if (!tables) return 0;
  return static_cast<int>(tables->tables.size());
}

void PrintStatus(const context::Context& ctx, const pavo::Doc* doc, const std::string& engine_url,
                 const std::string& app_id, const log::PrintMode& mode) {
  std::ostream& out = mode.Stdout();
  // Returns before app_id is used or the engine is asked for tables.
  if (!doc) {
    out << "Connected without app to " << engine_url << "\n";
    return;
  }
  out << "Connected to " << app_id << " @ " << engine_url << "\n";
  int tables = dataModelTableCount(ctx, *doc);
  // Zero covers both an empty model and one that could not be read.
  if (tables == 0) {
    out << "The data model is empty.\n";
  } else if (tables == 1) {
    out << gofmt::Sprintf("The data model has %d table.\n", tables);
  } else {
    out << gofmt::Sprintf("The data model has %d tables.\n", tables);
  }
}

void PrintStatusRest(const std::string& url, const log::PrintMode& mode) {
  mode.Stdout() << "Connected to " << url << "\n";
}

}  // namespace kivo::printer
