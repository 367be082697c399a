// Expression evaluation: measures split by dimensions and restricted by field selections,
// computed by a temporary hypercube in the engine session and printed as a table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/log/print_mode.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::engine {

// The words after "eval": measures, then "by" dimensions, then "where" field [is] value pairs.
struct EvalWords {
  std::vector<std::string> measures;
  std::vector<std::string> dimensions;
  // One value per field, the last one given; fields in the order they first appear.
  std::vector<std::pair<std::string, std::string>> selections;
};
EvalWords ParseEvalWords(const std::vector<std::string>& words);

// The largest number of measures and dimensions one evaluation takes: a page holds at most this
// many cells, so every page has at least one row.
inline constexpr int64_t kMaxEvalCells = 10000;

// "eval" as an options record: the words after the command, the row limit of --rows, and the
// open app the evaluation runs in.
struct EvalOptions {
  std::vector<std::string> words{};
  int64_t rows = 20;
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
  const log::PrintMode* print_mode = nullptr;
};

// Selects, builds the hypercube, fetches up to `rows` rows page by page and prints them.
Status RunEval(const EvalOptions& options);

// The command with the run it hands its record to (commands.h makes it with RunEval); a test
// hands in its own run to look at the record.
std::unique_ptr<cli::Command> CreateEvalCommand(std::function<Status(const EvalOptions&)> run);

}  // namespace kivo::engine
