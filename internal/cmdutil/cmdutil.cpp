/*
 * Splits text into command-line words, lists the commands behind API operations as a table or as
 * JSON, and extends flag errors with advice. AppendInputArgs cuts a stream into lines and gives
 * each to SplitCommandLineArgs. A Clogger gathers rows through Log and LogExternal, and String and
 * JSON read the commands' names and flags only when called. The rows hold bare pointers, so the
 * commands must outlive the listing.
 */
#include "internal/cmdutil/cmdutil.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "internal/cmdutil/usage.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::cmdutil {

cli::Group Group(std::string id, std::string title) { return cli::Group{std::move(id), std::move(title)}; }

namespace {

// Appends the UTF-8 sequence that starts at text[i] and moves i past it (one byte when the
// sequence is invalid, so nothing is ever lost).
void TakeChar(std::string_view text, std::size_t& i, std::string& out) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t len = 1;
  if (c >= 0xF0 && c < 0xF8) len = 4;
  else if (c >= 0xE0) len = 3;
  else if (c >= 0xC0) len = 2;
  // A sequence cut off by the end of the text is also taken as one byte, which keeps the reads
  // below inside text.
  if (i + len > text.size()) len = 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
      len = 1;
      break;
    }
  }
  out.append(text.substr(i, len));
  i += len;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Walks the text once, with one state for each kind of place. Quotes may be single or double, and
// a backslash is an escape only outside them. A closing quote ends its word, so a"b c"d gives the
// two words ab c and d, and "" gives an empty word.
Expected<std::vector<std::string>> SplitCommandLineArgs(std::string_view text) {
  enum class State { kBetween, kWord, kQuoted, kEscape };
  State state = State::kBetween;
  char quote = 0;
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  // The byte at i (a blank or the closing quote) ends the word, and the next one is read
  // between words.
  auto end_word = [&] {
    words.push_back(std::move(word));
    word.clear();
    state = State::kBetween;
    ++i;
  };
  while (i < text.size()) {
    char c = text[i];
    switch (state) {
      case State::kBetween:
        if (IsBlank(c)) {
          ++i;
          break;
        }
        // i is not moved here: the first byte of a word must go through the word rules, as it may
        // be a quote or a backslash.
        state = State::kWord;
        [[fallthrough]];
      case State::kWord:
        if (c == '"' || c == '\'') {
          quote = c;
          state = State::kQuoted;
          ++i;
        } else if (c == '\\') {
          state = State::kEscape;
          ++i;
        } else if (IsBlank(c)) {
          end_word();
        } else {
          TakeChar(text, i, word);
        }
        break;
      case State::kQuoted:
        if (c == quote) {
          // The closing quote ends the word, even an empty one.
          end_word();
        } else {
          TakeChar(text, i, word);
        }
        break;
      case State::kEscape:
        TakeChar(text, i, word);
        state = State::kWord;
        break;
    }
  }
  if (state == State::kQuoted) {
    return errors::Fail(fmt::format("unclosed quote in the command line argument: {}", text));
  }
  // Words ended by a blank or a quote are already in the list, empty quoted ones included; this
  // adds the one closed by the end of the text.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Adds the words of each input line after args; a null stream adds none. Each line is split by
// itself, so a quote cannot run over a line end. The first line that fails ends the reading, and
// its error is returned instead of the words so far.
Expected<std::vector<std::string>> AppendInputArgs(std::istream* in, std::vector<std::string> args) {
  if (!in) return args;
  // Lines may be of any length: a long line is read whole rather than cut or dropped.
  std::string line;
  char buf[4096];
  auto flush_line = [&]() -> Status {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return {};
    auto words = SplitCommandLineArgs(line);
    if (!words) return std::unexpected(words.error());
    args.insert(args.end(), words->begin(), words->end());
    return {};
  };
  while (in->good()) {
    in->read(buf, sizeof buf);
    // A read that reaches the end of the input sets the stream's failure state and may still
    // deliver bytes, so the count decides here.
    std::streamsize n = in->gcount();
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    std::size_t pos = 0;
    while (pos < chunk.size()) {
      auto nl = chunk.find('\n', pos);
      if (nl == std::string_view::npos) {
        // The rest of the chunk waits in line for the next read, so one line may span many chunks.
        line.append(chunk.substr(pos));
        break;
      }
      line.append(chunk.substr(pos, nl - pos));
      if (auto s = flush_line(); !s) return std::unexpected(s.error());
      line.clear();
      pos = nl + 1;
    }
  }
  // The last line may have no newline to flush it.
  if (!line.empty()) {
    if (auto s = flush_line(); !s) return std::unexpected(s.error());
  }
  return args;
}

// --- operation listing ---

void Clogger::Log(std::string_view method, std::string_view path, cli::Command* cmd) {
  tree_->push_back({std::string(method), std::string(path), cmd});
}

void Clogger::LogExternal(std::string_view method, std::string_view path, std::string_view file, cli::Command* cmd) {
  auto it = externals_.find(file);
  if (it == externals_.end()) {
    it = externals_.emplace(std::string(file), std::make_shared<std::vector<OperationRow>>()).first;
  }
  it->second->push_back({std::string(method), std::string(path), cmd});
  // An added description's commands are operation commands like the built-in ones, so the
  // whole listing shows them too.
  tree_->push_back({std::string(method), std::string(path), cmd});
}

// The result shares the row list of that file, so rows logged later show up in it too, while color
// and verbose are copied as they are now. It is null when nothing was logged for the file.
std::unique_ptr<Clogger> Clogger::GetExternal(std::string_view file) const {
  auto it = externals_.find(file);
  if (it == externals_.end() || it->second->empty()) return nullptr;
  auto out = std::make_unique<Clogger>();
  out->tree_ = it->second;
  out->color_ = color_;
  out->verbose_ = verbose_;
  return out;
}

namespace {

constexpr std::string_view kColors[] = {"\x1b[0m",       "\x1b[38;5;27m", "\x1b[38;5;32m",  "\x1b[38;5;33m",
                                        "\x1b[38;5;69m", "\x1b[38;5;81m", "\x1b[38;5;02m", "\x1b[38;5;210m"};

std::string WithoutFirstWord(std::string_view use) {
  auto sp = use.find(' ');
  return sp == std::string_view::npos ? std::string() : std::string(use.substr(sp + 1));
}

std::string ListedCommand(cli::Command& cmd) {
  std::string path = cmd.CommandPath();
  // The order matters: "kivo zap item ls" loses "kivo " and then "zap ", which leaves "item ls".
  if (path.starts_with("kivo ")) path.erase(0, 5);
  if (path.starts_with("zap ")) path.erase(0, 4);
  return path;
}

}  // namespace

std::string Clogger::String() const {
  struct Cells {
    std::string method, path, command, args, flags;
  };
  std::vector<Cells> rows;
  rows.reserve(tree_->size());
  std::size_t w[4] = {6, 4, 7, 4};  // METHOD PATH COMMAND ARGS
  for (const auto& r : *tree_) {
    Cells c{r.method, r.path, ListedCommand(*r.cmd), WithoutFirstWord(r.cmd->Use), ""};
    std::vector<std::string> names;
    r.cmd->Flags().VisitAll([&](cli::Flag& f) {
      if (f.Hidden) return;
      if (!verbose_ && f.Annotation("standard-flag")) return;
      names.push_back(f.Name);
    });
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) c.flags += (i ? " " : "") + names[i];
    w[0] = std::max(w[0], c.method.size());
    w[1] = std::max(w[1], c.path.size());
    w[2] = std::max(w[2], c.command.size());
    w[3] = std::max(w[3], c.args.size());
    rows.push_back(std::move(c));
  }
  auto color = [&](int i) { return color_ ? kColors[i] : std::string_view(); };
  auto field = [](std::string_view text, std::size_t width) {
    std::string out(text);
    // width must be at least the size of text, or the subtraction wraps around; the maxima above
    // ensure it. "GET" in a column of width 6 gets 4 blanks, one of them the gap to the next
    // column.
    out.append(width + 1 - text.size(), ' ');
    return out;
  };
  std::string out = field("METHOD", w[0]) + field("PATH", w[1]) + field("COMMAND", w[2]) + field("ARGS", w[3]) + "FLAGS\n";
  for (const auto& c : rows) {
    out += std::string(color(1)) + field(c.method, w[0]) + std::string(color(2)) + field(c.path, w[1]) +
           std::string(color(3)) + field(c.command, w[2]) + std::string(color(4)) + field(c.args, w[3]) +
           std::string(color(5)) + c.flags + std::string(color(0)) + "\n";
  }
  return out;
}

std::string Clogger::JSON() const {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& r : *tree_) {
    std::string key = r.method + " " + r.path;
    // Drops the first "/v1", so "GET /v1/items" becomes "GET /items". If two rows end up with the
    // same key, the later one replaces the earlier.
    if (auto pos = key.find("/v1"); pos != std::string::npos) key.erase(pos, 3);
    std::vector<std::string> flags;
    r.cmd->PersistentFlags().VisitAll([&](cli::Flag& f) {
      if (!f.Hidden) flags.push_back(f.Name);
    });
    std::sort(flags.begin(), flags.end());
    doc[key] = {{"Command", r.cmd->CommandPath()}, {"Args", WithoutFirstWord(r.cmd->Use)}, {"Flags", flags}};
  }
  // Fields of each record in declaration order, keys of the map sorted.
  std::string out = "{";
  bool first_key = true;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    out += first_key ? "\n  " : ",\n  ";
    first_key = false;
    const auto& v = it.value();
    out += gofmt::Quote(it.key()) + ": {\n    \"Command\": " + nlohmann::json(v["Command"]).dump(-1, ' ', false) +
           ",\n    \"Args\": " + nlohmann::json(v["Args"]).dump(-1, ' ', false) + ",\n    \"Flags\": ";
    if (v["Flags"].empty()) {
      out += "[]";
    } else {
      out += "[";
      bool first = true;
      for (const auto& f : v["Flags"]) {
        out += first ? "\n      " : ",\n      ";
        first = false;
        out += f.dump();
      }
      out += "\n    ]";
    }
    out += "\n  }";
  }
  // With no rows, this closes the object on the same line, as "{}".
  out += first_key ? "}" : "\n}";
  return out;
}

std::unique_ptr<Clogger> NewClogger() { return std::make_unique<Clogger>(); }

// --- flag errors and usage ---

Error FlagErrorHandlerFunc(cli::Command& cmd, Error err) {
  if (!err) return err;
  const std::string& text = err.message();
  auto dash = text.find('-');
  // The hint is given only when Use has something after the command word. In "unknown flag: --foo"
  // the first dash begins "--foo", so the advice ends in "[flags] -- --foo". The original error
  // stays attached as the cause.
  if (cmd.Use.find(' ') != std::string::npos && text.starts_with("unknown") && dash != std::string::npos) {
    std::string msg = text + "\n" + "If this should be an argument and not a flag you can\n" +
                      "specify so by using double dash (--), for example:\n\n" + "  " + cmd.CommandPath() +
                      " [flags] -- " + text.substr(dash) + "\n\n" + "Note that in this case all flags must be provided\n" +
                      "before the double dash (--).";
    return Error::Wrap(std::move(msg), err);
  }
  return err;
}

// Returns the same command, so that calls can be chained.
cli::Command& TrimUsageTemplate(cli::Command& cmd) {
  SetUsageForm(cmd, UsageForm::kTrimmed);
  return cmd;
}

}  // namespace kivo::cmdutil
