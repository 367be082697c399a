/*
 * Turns the words of an "eval" command into a temporary hypercube in the app's session and pages
 * its rows to the printer. ParseEvalWords sorts the words into measures, dimensions and
 * selections. RunEval then makes the selections, confirms that they hold, and only after that
 * creates the cube, so that it is evaluated with them in force. An error from the engine at any
 * step ends the run before anything is printed.
 */
#include "internal/commands/engine/eval.h"

#include <algorithm>
#include <climits>
#include <set>

#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/engine/frame.h"
#include "internal/log/message.h"
#include "internal/printer/eval.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::engine {

namespace {

// Go's %q of a map of texts: the pairs sorted by key.
std::string QuoteSelections(const std::vector<std::pair<std::string, std::string>>& selections) {
  // Sorts a copy, since the caller makes its selections in the order typed. Region=North then
  // Area=South is logged as map["Area":"South" "Region":"North"].
  std::vector<std::pair<std::string, std::string>> sorted = selections;
  std::sort(sorted.begin(), sorted.end());
  std::string out = "map[";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ' ';
    out += gofmt::Quote(sorted[i].first) + ":" + gofmt::Quote(sorted[i].second);
  }
  return out + "]";
}

// Looks up the field and selects one value in it. An error from the engine is wrapped with its
// cause.
Status Select(const context::Context& ctx, const pavo::Doc& doc, const std::string& field,
              const std::string& value) {
  auto f = doc.GetField(ctx, field);
  if (!f) return std::unexpected(gofmt::Errorf("could not find field %q: %w", field, f.error()));
  // Handle 0 is the engine's "no such field": nothing is asked of it.
  if (!f->Exists()) return errors::Fail(gofmt::Sprintf("could not find field %q", field));
  auto selected = f->Select(ctx, value);
  if (!selected) {
    return std::unexpected(
        gofmt::Errorf("could not select %q in field %q: %w", value, field, selected.error()));
  }
  // The request can go through and still answer that nothing was selected; there is no cause to
  // wrap then.
  if (!*selected) return errors::Fail(gofmt::Sprintf("could not select %q in field %q", value, field));
  return {};
}

// The fields that hold a selection in the session now.
Expected<std::set<std::string>> SelectedFields(const context::Context& ctx, const pavo::Doc& doc) {
  // Reads the selections by way of a session object whose layout reports them. The definition has
  // no settings of its own, but the optional must be filled for it to be part of the request.
  pavo::GenericObjectProperties props;
  props.kInfo = pavo::NxInfo{"", "SessionLists"};
  props.kSelectionObjectDef.emplace();
  auto reader = doc.CreateSessionObject(ctx, props);
  if (!reader) return std::unexpected(gofmt::Errorf("failed to evaluate selections: %w", reader.error()));
  if (!reader->Exists()) {
    return std::unexpected(
        gofmt::Errorf("failed to evaluate selections: %w", Error("the engine created no selection object")));
  }
  auto layout = reader->GetLayout(ctx);
  if (!layout) return std::unexpected(gofmt::Errorf("failed to evaluate selections: %w", layout.error()));
  std::set<std::string> fields;
  // A layout without this part gives an empty set and no error, so RunEval then reports its first
  // selection as having no results.
  if (layout->kSelectionObject) {
    for (const auto& s : layout->kSelectionObject->kSelections) fields.insert(s.kField);
  }
  return fields;
}

// Makes one column for each dimension and each measure, in the order typed. The width has to be
// the sum of the two counts, or pages would not match the columns.
pavo::GenericObjectProperties HypercubeProperties(const EvalWords& w, int width) {
  pavo::HyperCubeDef def;
  for (const auto& d : w.dimensions) {
    pavo::NxDimension dim;
    dim.kDef.emplace();
    dim.kDef->kFieldDefs = {d};
    def.kDimensions.push_back(std::move(dim));
  }
  for (const auto& m : w.measures) {
    pavo::NxMeasure measure;
    measure.kDef.emplace();
    measure.kDef->kDef = m;
    measure.kSortBy.emplace();
    measure.kSortBy->kSortByFrequency = 1;
    def.kMeasures.push_back(std::move(measure));
  }
  // RunEval does not read these first rows. It fetches from row 0 again by GetHyperCubeData, so
  // the height here does not limit the result.
  def.kInitialDataFetch = {pavo::NxPage{.kLeft = 0, .kTop = 0, .kWidth = width, .kHeight = 20}};
  pavo::GenericObjectProperties props;
  props.kInfo = pavo::NxInfo{"", "my-straight-hypercube"};
  props.kHyperCubeDef = std::move(def);
  return props;
}

cli::RunFunc Eval(std::function<Status(const EvalOptions&)> run_eval) {
  return [run_eval = std::move(run_eval)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    return RunAppCommand(cmd, FrameOptions{.create_if_missing = false}, [&](AppRun& run) -> Status {
      return run_eval({.words = args,
                       .rows = run.settings->GetInt("rows"),
                       .ctx = run.ctx,
                       .doc = &run.doc,
                       .print_mode = run.print_mode.get()});
    });
  };
}

}  // namespace

// Reads the words from left to right. "Sum(x) by Region where Year is 2020" gives the measure
// Sum(x), the dimension Region and the selection Year=2020. The keywords only ever switch forward:
// after "where" all other words belong to selections, even if "by" comes again.
EvalWords ParseEvalWords(const std::vector<std::string>& words) {
  EvalWords out;
  bool by = false, where = false;
  std::optional<std::string> pending;
  for (const auto& word : words) {
    if (word == "by") {
      by = true;
    } else if (word == "where") {
      where = true;
    } else if (where) {
      // The first word is the field and waits for its value. An "is" in between is skipped, so
      // "Year 2020" reads the same as "Year is 2020".
      if (!pending) {
        pending = word;
      } else if (word != "is") {
        // A field named again keeps its first place but takes the later value: "Year is 2020 Year
        // is 2021" leaves the one pair Year=2021.
        auto it = std::find_if(out.selections.begin(), out.selections.end(),
                               [&](const auto& s) { return s.first == *pending; });
        if (it != out.selections.end()) {
          it->second = word;
        } else {
          out.selections.emplace_back(*pending, word);
        }
        pending.reset();
      }
    } else if (by) {
      out.dimensions.push_back(word);
    } else {
      out.measures.push_back(word);
    }
  }
  return out;
}

Status RunEval(const EvalOptions& options) {
  const context::Context& ctx = options.ctx;
  const pavo::Doc& doc = *options.doc;
  EvalWords w = ParseEvalWords(options.words);
  log::Verbose(gofmt::Sprintf("Evaluate %q by %q where ", w.measures, w.dimensions) +
               QuoteSelections(w.selections));

  // A page holds kMaxEvalCells / width rows: without columns there is nothing to page through,
  // and with more columns than cells a page would hold no row and the fetching never advance.
  const int64_t width = static_cast<int64_t>(w.dimensions.size() + w.measures.size());
  if (width == 0) return errors::Fail("nothing to evaluate: give at least one measure or dimension");
  if (width > kMaxEvalCells) {
    return errors::Fail(gofmt::Sprintf("too many measures and dimensions to evaluate: %d (at most %d)", width,
                                       kMaxEvalCells));
  }

  // All selections are made before any is checked, so one that was lost when a later one was made
  // is noticed too.
  for (const auto& [field, value] : w.selections) {
    if (auto st = Select(ctx, doc, field, value); !st) return st;
  }
  auto held = SelectedFields(ctx, doc);
  if (!held) return std::unexpected(held.error());
  for (const auto& [field, value] : w.selections) {
    // Ends in success with a message and no cube: an empty answer is not an error.
    if (!held->contains(field)) {
      log::Infof("Selection %q in %q yielded no results", value, field);
      return {};
    }
  }

  auto cube = doc.CreateSessionObject(ctx, HypercubeProperties(w, static_cast<int>(width)));
  if (!cube) return std::unexpected(gofmt::Errorf("could not create hypercube: %w", cube.error()));
  if (!cube->Exists()) return errors::Fail("could not create hypercube: the engine created no object");
  auto layout = cube->GetLayout(ctx);
  if (!layout) return std::unexpected(gofmt::Errorf("could not get hypercube layout: %w", layout.error()));
  // A cube of measures alone has no dimension info, so the list must be tested before its first
  // entry is read.
  if (layout->kHyperCube && !layout->kHyperCube->kDimensionInfo.empty() &&
      layout->kHyperCube->kDimensionInfo[0].kError) {
    return errors::Fail(gofmt::Sprintf("could not evaluate expression, error returned code: %d",
                                       layout->kHyperCube->kDimensionInfo[0].kError->kErrorCode));
  }

  // Page tops are the engine's 32-bit integers.
  const int64_t limit = std::min<int64_t>(options.rows, INT_MAX);
  // The width check above keeps this at 1 or more; at the widest allowed cube each page is a
  // single row.
  int64_t height = kMaxEvalCells / width;
  int64_t offset = 0;
  bool short_page = false;
  std::vector<pavo::NxDataPage> pages;
  while (!short_page && offset < limit) {
    // Trims the last page to the limit. With 50 rows asked for and pages of 20, the tops are 0, 20
    // and 40 and the last height is 10.
    if (offset + height > limit) height = limit - offset;
    pavo::NxPage page{.kLeft = 0,
                      .kTop = static_cast<int>(offset),
                      .kWidth = static_cast<int>(width),
                      .kHeight = static_cast<int>(height)};
    auto got = cube->GetHyperCubeData(ctx, "/kHyperCubeDef", {page});
    if (!got) return std::unexpected(gofmt::Errorf("failed to fetch hypercube data: %w", got.error()));
    if (got->empty()) return errors::Fail("failed to fetch hypercube data: the engine returned no data page");
    // A page without an area counts as no rows, which ends the loop.
    int returned = got->front().kArea ? got->front().kArea->kHeight : 0;
    log::Verbosef("Fetched hypercube datapage - w: %d, h: %d, offset: %d", width, returned, offset);
    pages.insert(pages.end(), got->begin(), got->end());
    // Fewer rows than asked for means the data has run out. If it ends exactly on a full page
    // below the limit, one more request is needed to find that out.
    short_page = returned < height;
    offset += height;
  }
  printer::printEvalResults(*options.print_mode, pages, w.dimensions, w.measures);
  return {};
}

std::unique_ptr<cli::Command> CreateEvalCommand() { return CreateEvalCommand(RunEval); }

// Takes the run function so that a test can look at the record it is given.
std::unique_ptr<cli::Command> CreateEvalCommand(std::function<Status(const EvalOptions&)> run) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "eval [<measure>...] [by <dimension>...] [where [<dimension> is <value>]...]";
  c->Short = "Evaluate a list of measures and dimensions";
  c->Long =
      "Evaluate a list of measures and dimensions. To evaluate a measure for a specific dimension use the "
      "<measure> by <dimension> notation. If dimensions are omitted then the eval will be evaluated over all "
      "dimensions. Default number of rows returned is 20, but can be specified using the rows flag.";
  c->Example =
      "kivo app eval \"Count(a)\" // returns the number of values in field \"a\"\n"
      "kivo app eval \"1+1\" // returns the calculated value for 1+1\n"
      "kivo app eval \"Avg(Sales)\" by \"Region\" \"Category\" // returns the average of measure \"Sales\" "
      "for "
      "dimension \"Region\" and \"Category\"\n"
      "kivo app eval by \"Region\" // Returns the values for dimension \"Region\"\n"
      "kivo app eval by \"Region\" --rows 5000 // Specifies the number of rows that should be returned in "
      "the "
      "result\n"
      "kivo app eval \"Count(Dishes)\" by \"Restaurant\" where \"Cuisine\" is \"Italian\" // Count the "
      "number of "
      "dishes for Italian restaurants";
  // One word is enough to get past this, even a bare "by"; RunEval refuses that for having no
  // columns.
  c->Args = cli::MinimumNArgs(1);
  c->FlagInit = [](cli::Command& cmd) { (void)addFlagCopy(cmd.PersistentFlags(), "rows"); };
  c->RunE = Eval(std::move(run));
  return c;
}

}  // namespace kivo::engine
