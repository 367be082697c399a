#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "descriptions/descriptions.h"
#include "platform/ascii/ascii.h"
#include "platform/cli/command.h"

namespace kivo::descriptions {

namespace {

constexpr std::string_view kNoteOpen = "<div class=note>";
constexpr std::string_view kNoteClose = "</div>";
// Stands for a newline while backticks are replaced, as PLACE OF INTEREST SIGN (U+2318).
constexpr std::string_view kNewlineMark = "\xE2\x8C\x98";
// MODIFIER LETTER GRAVE ACCENT (U+02CB): looks like a backtick but is not one, because the help
// output takes the first backticked word of a flag's usage as the name of its value.
constexpr std::string_view kGraveAccent = "\xCB\x8B";

// What a description loses at both ends.
constexpr std::string_view kTrimmed = " \n";

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The characters that Normalise may rewrite.
constexpr std::array<char, 4> kMayChange = {'\r', '\t', '"', '\''};

// Whether Normalise rewrites the character at i, one of kMayChange: a carriage return or a tab
// always, a quote when it touches a brace in the text as given.
bool Changes(std::string_view text, std::size_t i) {
  return !IsQuote(text[i]) || (i + 1 < text.size() && text[i + 1] == '{') || (i > 0 && text[i - 1] == '}');
}

// One left-to-right pass: each rule looks at the original neighbours of a character. The text
// between the characters that a rule may change is copied as it stands; those characters are
// found with one search each, which skips the plain text a block at a time.
std::string Normalise(std::string_view text) {
  std::array<std::size_t, kMayChange.size()> next{};
  for (std::size_t k = 0; k < kMayChange.size(); ++k) next[k] = text.find(kMayChange[k]);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const auto k = static_cast<std::size_t>(std::min_element(next.begin(), next.end()) - next.begin());
    const std::size_t i = next[k];
    if (i == std::string_view::npos) break;
    next[k] = text.find(kMayChange[k], i + 1);
    if (!Changes(text, i)) continue;
    const char c = text[i];
    out.append(text.substr(from, i - from));
    if (c == '\t') {
      out.append("    ");
    } else if (c != '\r') {
      out.push_back('`');
    }
    from = i + 1;
  }
  out.append(text.substr(from));
  return out;
}

void AppendWithNewlines(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, kNewlineMark.size()) == kNewlineMark) {
      out.push_back('\n');
      i += kNewlineMark.size();
    } else {
      out.push_back(s[i++]);
    }
  }
}

}  // namespace

std::string formatMetadata(bool required, bool deprecated, bool experimental) {
  if (!required && !deprecated && !experimental) return {};
  std::string out = "(";
  auto add = [&out](std::string_view word) {
    if (out.size() > 1) out.append(", ");
    out.append(word);
  };
  if (required) add("Required");
  if (deprecated) add("Deprecated");
  if (experimental) add("Experimental");
  out.append(") ");
  return out;
}

FormattedDescription formatDescription(std::string_view text) {
  const std::string normalised = Normalise(text);
  const std::string_view s = normalised;
  const auto open = s.find(kNoteOpen);
  if (open == std::string_view::npos) return {std::string(ascii::Trim(s, kTrimmed)), {}};
  const auto noteStart = open + kNoteOpen.size();
  const auto close = s.find(kNoteClose, noteStart);
  if (close == std::string_view::npos) return {std::string(ascii::Trim(s.substr(0, open), kTrimmed)), {}};
  std::string joined(s.substr(0, open));
  joined.append(s.substr(close + kNoteClose.size()));
  return {std::string(ascii::Trim(joined, kTrimmed)), std::string(s.substr(noteStart, close - noteStart))};
}

namespace {

// Whether formatDescription would give the text back as it is, with no note: most texts of
// the built-in commands, which are then kept without being copied.
bool IsFormatted(std::string_view text) {
  if (text.empty()) return true;
  if (kTrimmed.find(text.front()) != std::string_view::npos ||
      kTrimmed.find(text.back()) != std::string_view::npos)
    return false;
  for (const char c : kMayChange) {
    for (std::size_t i = text.find(c); i != std::string_view::npos; i = text.find(c, i + 1)) {
      if (Changes(text, i)) return false;
    }
  }
  return text.find(kNoteOpen) == std::string_view::npos;
}

}  // namespace

void FormatCommandDescriptions(cli::Command& command, bool deprecated, bool experimental) {
  const std::string prefix = formatMetadata(false, deprecated, experimental);
  if (!command.Short.empty() && !(prefix.empty() && IsFormatted(command.Short))) {
    command.Short = prefix + formatDescription(command.Short).main;
  }
  for (std::string* text : {&command.Long, &command.Example}) {
    if (text->empty() || (prefix.empty() && IsFormatted(*text))) continue;
    FormattedDescription d = formatDescription(*text);
    *text = prefix + d.main + d.note;
  }
}

std::string FormatFlagDescription(std::string_view description, bool required, bool deprecated,
                                  bool experimental, std::span<const std::string_view> allowedValues) {
  const FormattedDescription d = formatDescription(description);
  std::string out = formatMetadata(required, deprecated, experimental);
  // In the description part a newline stays a newline, a newline mark that the text already
  // held becomes one too, and every backtick becomes the grave accent.
  auto appendDescription = [&out](std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] == '`') {
        out.append(kGraveAccent);
        ++i;
      } else if (s.substr(i, kNewlineMark.size()) == kNewlineMark) {
        out.push_back('\n');
        i += kNewlineMark.size();
      } else {
        out.push_back(s[i++]);
      }
    }
  };
  appendDescription(d.main);
  if (!d.note.empty()) {
    out.append("\nNote: ");
    appendDescription(d.note);
  }
  // The allowed values keep their backticks.
  if (!allowedValues.empty()) {
    out.append("\nAllowed values: \"");
    for (std::size_t i = 0; i < allowedValues.size(); ++i) {
      if (i > 0) out.append("\", \"");
      AppendWithNewlines(out, allowedValues[i]);
    }
    out.push_back('"');
  }
  return out;
}

}  // namespace kivo::descriptions
