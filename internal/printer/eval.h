// Tables of engine hypercube data: the pages an evaluation fetched, and the data already held
// in an existing object's layout.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/log/print_mode.h"
#include "pavo/handles.h"
#include "pavo/records.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::printer {

// JSON mode: the pages as the engine keys them ("null" when none was fetched). Every other
// mode: a table headed by the dimension and measure words as typed, one line per row.
void printEvalResults(const log::PrintMode& mode, const std::vector<pavo::NxDataPage>& pages,
                      const std::vector<std::string>& dimensions, const std::vector<std::string>& measures);

// A table in every print mode: the dimension and measure titles, then the rows of the data
// pages the hypercube holds.
void printHypercube(const pavo::HyperCube& cube, const log::PrintMode& mode);

// The hypercubes of a layout, in document order: every "kHyperCube" member, searched through
// the objects under members whose names do not begin with "k" (lists are not searched).
std::vector<pavo::HyperCube> getAllHyperCubes(const nlohmann::ordered_json& layout);

// Prints the hypercube data of the object's current layout; fetches no further rows.
Status EvalObject(const context::Context& ctx, const pavo::Doc& doc, const std::string& id,
                  const log::PrintMode& mode);

}  // namespace kivo::printer
