// Output of the app commands in the form the print mode asks for: indented JSON, bare
// identifiers one per line, or a table with aligned columns.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/commands/engine/engineutils/named_item.h"
#include "internal/log/format_json.h"
#include "internal/log/print_mode.h"
#include "pavo/records.h"

namespace kivo::printer {

// The line form: the text with a newline added unless empty or already ending in one.
void qprint(std::ostream& w, std::string_view text);
// The identifier form: a text with a blank is written quoted (Go's %q), others unchanged.
void PrintToBashComp(std::ostream& w, std::string_view text);
// The JSON output of a value (see log::FormatAsJSON), with a final newline.
template <typename T>
void PrintAsJSON(std::ostream& w, const T& value) {
  qprint(w, log::FormatAsJSON(value));
}

// Aligns tab-separated cells: every cell ended by a tab is padded to the widest cell of its
// column block plus the padding; the last cell of a line stays unchanged. Nothing is written
// before Flush.
class TabWriter {
 public:
  TabWriter(std::ostream& out, size_t min_width, size_t tab_width, size_t padding, char pad_char)
      : out_(out), min_width_(min_width), padding_(padding), pad_char_(pad_char) {
    (void)tab_width;
  }
  void Write(std::string_view text) { buffer_ += text; }
  void Flush();

 private:
  std::ostream& out_;
  size_t min_width_;
  size_t padding_;
  char pad_char_;
  std::string buffer_;
};

void PrintStates(const std::vector<std::string>* names, const log::PrintMode& mode);
void PrintNamedItemsList(const std::vector<engineutils::NamedItem>& items, const log::PrintMode& mode,
                         bool print_titles);
void PrintNamedItemsListWithType(const std::vector<engineutils::NamedItemWithType>& items,
                                 const log::PrintMode& mode);
void PrintConnections(const std::vector<pavo::Connection>& list, const log::PrintMode& mode);
void PrintConnection(const pavo::Connection& c, const log::PrintMode& mode);

}  // namespace kivo::printer
