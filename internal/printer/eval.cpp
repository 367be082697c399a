/*
 * Draws hypercube rows as aligned tables, from pages a caller has fetched or from cubes found in
 * an object's layout. For the latter, EvalObject reads the layout as raw JSON, getAllHyperCubes
 * walks it and decodes each cube, and printHypercube writes one table per cube. Both ways share
 * WriteRows, and their headers list dimensions before measures. Decoding trouble is logged and the
 * work goes on with what was read, whereas a failed engine call or a layout without cubes is
 * returned as an error.
 */
#include "internal/printer/eval.h"

#include "internal/log/message.h"
#include "internal/printer/printer.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"

namespace kivo::printer {

namespace {

std::string Join(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += '\t';
    line += cells[i];
  }
  return line;
}

// Pages run on without a break, so the columns line up across all of them. Flushing is left to the
// caller, which has already written the header to the same writer.
void WriteRows(TabWriter& t, const std::vector<pavo::NxDataPage>& pages) {
  for (const auto& page : pages) {
    for (const auto& row : page.kMatrix) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '\t';
        line += row[i].kText;
      }
      t.Write(line + "\n");
    }
  }
}

// Engine numbers (and raw members) sit in a record's tree as raw JSON nodes, which the JSON
// output would take for bytes: put the JSON they hold in their place.
void ResolveRawNodes(nlohmann::ordered_json& node) {
  if (node.is_binary()) {
    const auto& bytes = node.get_binary();
    // The bytes are copied into a string first because they live inside the node that is about to
    // be overwritten. With exceptions turned off, bad JSON gives a discarded value, which becomes
    // null on the next line.
    auto parsed = nlohmann::ordered_json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
    node = parsed.is_discarded() ? nlohmann::ordered_json() : std::move(parsed);
    // The replacement needs no further walk: JSON parsed from text never contains binary nodes.
    return;
  }
  if (node.is_array() || node.is_object()) {
    for (auto& child : node) ResolveRawNodes(child);
  }
}

// Decodes what it can: a member of the wrong shape ends the decoding, and the members read
// before it are kept.
pavo::HyperCube toHypercube(const nlohmann::ordered_json& value) {
  pavo::HyperCube cube;
  try {
    // Writing the tree out and parsing it again converts the ordered JSON type into the plain one
    // handed to from_json. It sits inside the try because dump throws on text that is not valid
    // UTF-8.
    nlohmann::json tree = nlohmann::json::parse(value.dump());
    from_json(tree, cube);
  } catch (const std::exception& e) {
    log::Error(json::DecodeErrorText(e, "the engine's hypercube"));
  }
  return cube;
}

// Requires an object, since key() throws on the elements of a list; both callers test for that. In
// {"a": {"kHyperCube": X}, "kB": {"kHyperCube": Y}} only X is collected, because "kB" is not
// entered.
void Collect(const nlohmann::ordered_json& node, std::vector<pavo::HyperCube>& out) {
  for (auto it = node.begin(); it != node.end(); ++it) {
    const std::string& name = it.key();
    if (name == "kHyperCube") {
      out.push_back(toHypercube(it.value()));
    } else if ((name.empty() || name[0] != 'k') && it.value().is_object()) {
      Collect(it.value(), out);
    }
  }
}

}  // namespace

void printEvalResults(const log::PrintMode& mode, const std::vector<pavo::NxDataPage>& pages,
                      const std::vector<std::string>& dimensions, const std::vector<std::string>& measures) {
  std::ostream& w = mode.Stdout();
  if (mode.JsonMode()) {
    // Nothing fetched is an absent list, not an empty one.
    if (pages.empty()) return qprint(w, "null");
    nlohmann::ordered_json tree = pages;
    // Has to run before printing and changes the tree in place.
    ResolveRawNodes(tree);
    return PrintAsJSON(w, tree);
  }
  TabWriter t(w, 0, 0, 5, ' ');
  // The header comes from the words passed in, not from the pages, so their order must match the
  // order of the cells in each row.
  std::vector<std::string> header = dimensions;
  header.insert(header.end(), measures.begin(), measures.end());
  t.Write(Join(header) + "\n");
  WriteRows(t, pages);
  t.Flush();
}

void printHypercube(const pavo::HyperCube& cube, const log::PrintMode& mode) {
  TabWriter t(mode.Stdout(), 0, 0, 5, ' ');
  std::vector<std::string> header;
  for (const auto& d : cube.kDimensionInfo) header.push_back(d.kFallbackTitle);
  for (const auto& m : cube.kMeasureInfo) header.push_back(m.kFallbackTitle);
  // A cube whose decoding stopped before any title was read gives a blank header line, and its
  // remaining data is still printed.
  t.Write(Join(header) + "\n");
  WriteRows(t, cube.kDataPages);
  t.Flush();
}

std::vector<pavo::HyperCube> getAllHyperCubes(const nlohmann::ordered_json& layout) {
  std::vector<pavo::HyperCube> out;
  if (layout.is_object()) Collect(layout, out);
  return out;
}

Status EvalObject(const context::Context& ctx, const pavo::Doc& doc, const std::string& id,
                  const log::PrintMode& mode) {
  auto object = doc.GetObject(ctx, id);
  if (!object) {
    return std::unexpected(gofmt::Errorf("could not retrieve object by ID '%s': %w", id, object.error()));
  }
  // Handle 0 is the engine's "no such object": nothing is asked of it.
  if (!object->Exists()) {
    return std::unexpected(
        gofmt::Errorf("could not retrieve object by ID '%s': %w", id, Error("no object with that ID")));
  }
  auto layout = object->GetLayoutRaw(ctx);
  if (!layout) {
    return std::unexpected(
        gofmt::Errorf("could not get layout of object by ID '%s': %w", id, layout.error()));
  }
  nlohmann::ordered_json tree = nlohmann::ordered_json::parse(layout->text, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) {
    log::Error("the layout of object " + id + ": " +
               (tree.is_discarded() ? std::string("invalid JSON")
                                    : json::TypeMismatchText("object", tree.type_name())));
    // An unusable layout continues as an empty object, so after the log entry the call still fails
    // with "contains no data".
    tree = nlohmann::ordered_json::object();
  }
  auto cubes = getAllHyperCubes(tree);
  if (cubes.empty()) return errors::Fail(gofmt::Sprintf("object %s contains no data", id));
  // Each cube gets its own writer, so tables of one object are aligned separately and follow each
  // other without a separator.
  for (const auto& cube : cubes) printHypercube(cube, mode);
  return {};
}

}  // namespace kivo::printer
