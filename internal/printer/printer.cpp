/*
 * Provides the basic output forms and the list printers built on them. The list functions test the
 * mode in one order, JSON first, then bash or quiet, and fall through to a table. A TabWriter
 * keeps all text until Flush because a column's width depends on rows that come later; text that
 * is never flushed is lost. Connections pass through WithoutPassword before they are encoded as
 * JSON.
 */
#include "internal/printer/printer.h"

#include "platform/ascii/ascii.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::printer {
namespace {

// Width in characters (code points), as the columns are measured.
size_t Width(std::string_view s) {
  size_t n = 0;
  // In UTF-8 each byte after a character's first has 10 as its top bits, so those are left out:
  // "é" is C3 A9 and counts as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

void qprint(std::ostream& w, std::string_view text) {
  // Also protects back() below, which is undefined on an empty view.
  if (text.empty()) return;
  w << text;
  if (text.back() != '\n') w << '\n';
}

void PrintToBashComp(std::ostream& w, std::string_view text) {
  // A blank is the only trigger for quoting: my app becomes "my app", while a name with other
  // special characters is written as it is.
  if (text.find(' ') == std::string_view::npos) {
    qprint(w, text);
  } else {
    qprint(w, gofmt::Quote(text));
  }
}

void TabWriter::Flush() {
  // The cells are views into buffer_, which must stay unchanged until the output has been built.
  std::vector<std::vector<std::string_view>> lines;
  size_t start = 0;
  while (start < buffer_.size()) {
    size_t end = buffer_.find('\n', start);
    // A last line without a newline still counts as a line.
    if (end == std::string::npos) end = buffer_.size();
    lines.push_back(ascii::Split(std::string_view(buffer_).substr(start, end - start), '\t'));
    start = end + 1;
  }
  const bool trailing_newline = !buffer_.empty() && buffer_.back() == '\n';
  // Column j of a line is padded when it is not the line's last cell; its width is the widest
  // such cell in the run of neighbouring lines that also pad column j.
  std::vector<std::vector<size_t>> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) widths[i].assign(lines[i].size(), 0);
  size_t max_cols = 0;
  for (const auto& l : lines) max_cols = std::max(max_cols, l.size());
  for (size_t j = 0; j + 1 < max_cols; ++j) {
    size_t i = 0;
    while (i < lines.size()) {
      // A line without a padded cell in this column ends the block, so the lines before and after
      // it get separate widths.
      if (lines[i].size() <= j + 1) {
        ++i;
        continue;
      }
      // For "ID" and "abc" in one block with a padding of 5, w is 3 + 5 = 8 and "ID" is followed
      // by six pad characters. Line i itself qualifies, so k moves on at least once and the outer
      // loop cannot stall.
      size_t k = i, w = min_width_;
      while (k < lines.size() && lines[k].size() > j + 1) w = std::max(w, Width(lines[k][j]) + padding_), ++k;
      for (size_t m = i; m < k; ++m) widths[m][j] = w;
      i = k;
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (size_t j = 0; j < lines[i].size(); ++j) {
      out += lines[i][j];
      // The inner minimum keeps the unsigned subtraction from wrapping around.
      if (j + 1 < lines[i].size())
        out.append(widths[i][j] - std::min(widths[i][j], Width(lines[i][j])), pad_char_);
    }
    // The last line gets a newline only if the buffered text ended in one.
    if (i + 1 < lines.size() || trailing_newline) out += '\n';
  }
  out_ << out;
  // Lets the same writer take a new table.
  buffer_.clear();
}

// A null list differs from an empty one in JSON mode only, where it prints "null"; otherwise both
// give no names.
void PrintStates(const std::vector<std::string>* names, const log::PrintMode& mode) {
  std::ostream& w = mode.Stdout();
  if (mode.JsonMode()) {
    if (names == nullptr) {
      qprint(w, "null");
    } else {
      PrintAsJSON(w, *names);
    }
    return;
  }
  if (mode.BashMode() || mode.QuietMode()) {
    if (names) {
      for (const auto& n : *names) PrintToBashComp(w, n);
    }
    return;
  }
  // With a single column no cell is padded, so the '.' does not show up.
  TabWriter t(w, 0, 0, 5, '.');
  t.Write("NAME\n");
  if (names) {
    for (const auto& n : *names) t.Write(n + "\n");
  }
  t.Flush();
}

void PrintNamedItemsList(const std::vector<engineutils::NamedItem>& items, const log::PrintMode& mode,
                         bool print_titles) {
  std::ostream& w = mode.Stdout();
  if (mode.JsonMode()) return PrintAsJSON(w, items);
  if (mode.BashMode() || mode.QuietMode()) {
    // print_titles matters in this branch alone. Entries are written unquoted even with blanks,
    // and an empty one leaves no line.
    for (const auto& i : items) qprint(w, print_titles ? i.Title : i.ID);
    return;
  }
  TabWriter t(w, 0, 0, 5, ' ');
  t.Write("ID\tTITLE\n");
  for (const auto& i : items) t.Write(i.ID + "\t" + i.Title + "\n");
  t.Flush();
}

void PrintNamedItemsListWithType(const std::vector<engineutils::NamedItemWithType>& items,
                                 const log::PrintMode& mode) {
  std::ostream& w = mode.Stdout();
  if (mode.JsonMode()) return PrintAsJSON(w, items);
  if (mode.BashMode() || mode.QuietMode()) {
    for (const auto& i : items) qprint(w, i.ID);
    return;
  }
  TabWriter t(w, 0, 0, 5, ' ');
  t.Write("ID\tType\tTitle\n");
  for (const auto& i : items) t.Write(i.ID + "\t" + i.Type + "\t" + i.Title + "\n");
  t.Flush();
}

namespace {
// Credentials never reach the output, whatever the engine sends.
pavo::Connection WithoutPassword(pavo::Connection c) {
  // Works on a copy, so the caller's record keeps its password. An empty password stays empty,
  // which still shows that none is set.
  if (!c.kPassword.empty()) c.kPassword = "**omitted**";
  return c;
}
}  // namespace

void PrintConnections(const std::vector<pavo::Connection>& list, const log::PrintMode& mode) {
  std::ostream& w = mode.Stdout();
  if (mode.JsonMode()) {
    std::vector<pavo::Connection> shown;
    for (const auto& c : list) shown.push_back(WithoutPassword(c));
    return PrintAsJSON(w, shown);
  }
  if (mode.BashMode() || mode.QuietMode()) {
    for (const auto& c : list) PrintToBashComp(w, c.kId);
    return;
  }
  TabWriter t(w, 0, 0, 5, ' ');
  t.Write("ID\tNAME\tTYPE\n");
  for (const auto& c : list) t.Write(c.kId + "\t" + c.kName + "\t" + c.kType + "\n");
  t.Flush();
}

// Prints JSON whatever the mode, so masking is needed here too.
void PrintConnection(const pavo::Connection& c, const log::PrintMode& mode) {
  PrintAsJSON(mode.Stdout(), WithoutPassword(c));
}

}  // namespace kivo::printer
