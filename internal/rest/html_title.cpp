// The title of an HTML error page. The page comes from a server, so it is scanned once from the
// start as the HTML tokenizer reads it (comments, tags with their quoted attributes, raw text
// and RCDATA elements), without building the document: the tree builder's work grows with the
// nesting of the page, and a page of nothing but nested elements would hold it for minutes.
// Only the title's own text is handed to the HTML parser, which decodes its character
// references; that text holds no tags, so that parse is flat.
#include <gumbo.h>

#include <string>
#include <string_view>

#include "internal/rest/rest.h"
#include "platform/ascii/ascii.h"

namespace kivo::rest {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether `word` (lower case) stands at s[at], compared without regard to ASCII case.
bool HasAt(std::string_view s, size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (ascii::ToLower(s[at + i]) != word[i]) return false;
  }
  return true;
}

// Where the end tag of a raw text or RCDATA element `name` begins at or after `from`: "</",
// the name in any case, then a blank, "/" or ">". The end of the page when there is none.
size_t EndTagAt(std::string_view s, size_t from, std::string_view name) {
  for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
    size_t after = at + 2 + name.size();
    if (HasAt(s, at + 2, name) && after < s.size() &&
        (IsBlank(s[after]) || s[after] == '/' || s[after] == '>'))
      return at;
  }
  return s.size();
}

// The position after the ">" that ends the tag whose attributes begin at `from` (a ">" inside a
// quoted attribute value does not end it); the end of the page when the tag does not end.
size_t TagEnd(std::string_view s, size_t from) {
  size_t at = from;
  while (at < s.size()) {
    char c = s[at];
    if (c == '>') return at + 1;
    ++at;
    if (c != '=') continue;
    while (at < s.size() && IsBlank(s[at])) ++at;
    if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
      size_t close = s.find(s[at], at + 1);
      if (close == std::string_view::npos) return s.size();
      at = close + 1;
    }
  }
  return s.size();
}

// The HTML elements whose start tag ends svg or math content.
bool IsBreakout(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "b",     "big",   "blockquote", "body",   "br",   "center", "code",  "dd", "div",  "dl",   "dt",
      "em",    "embed", "h1",         "h2",     "h3",   "h4",     "h5",    "h6", "head", "hr",   "i",
      "img",   "li",    "listing",    "menu",   "meta", "nobr",   "ol",    "p",  "pre",  "ruby", "s",
      "small", "span",  "strong",     "strike", "sub",  "sup",    "table", "tt", "u",    "ul",   "var"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// The text of a title element as the parser gives it (character references decoded).
std::string DecodedTitle(std::string_view raw) {
  std::string doc = "<title>" + std::string(raw) + "</title>";
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, doc.data(), doc.size());
  if (out == nullptr) return "";
  std::string text;
  // The document's only title is in its head: html > head > title > text.
  const GumboNode* html = out->root;
  if (html != nullptr && html->type == GUMBO_NODE_ELEMENT) {
    const GumboVector& parts = html->v.element.children;
    for (unsigned i = 0; i < parts.length; ++i) {
      auto* head = static_cast<const GumboNode*>(parts.data[i]);
      if (head->type != GUMBO_NODE_ELEMENT || head->v.element.tag != GUMBO_TAG_HEAD) continue;
      const GumboVector& in_head = head->v.element.children;
      for (unsigned j = 0; j < in_head.length && text.empty(); ++j) {
        auto* title = static_cast<const GumboNode*>(in_head.data[j]);
        if (title->type != GUMBO_NODE_ELEMENT || title->v.element.tag != GUMBO_TAG_TITLE) continue;
        if (title->v.element.children.length == 0) continue;
        auto* node = static_cast<const GumboNode*>(title->v.element.children.data[0]);
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) text = node->v.text.text;
      }
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return text;
}

}  // namespace

std::string HTMLTitleFilter(std::string_view html) {
  const std::string_view s = html;
  int in_template = 0;  // the contents of a template are not part of the page
  bool in_select = false;
  int tables = 0;   // open tables: within one, a table's parts close a select
  int foreign = 0;  // open svg and math elements
  size_t at = 0;
  while ((at = s.find('<', at)) != std::string_view::npos) {
    if (HasAt(s, at, "<!--")) {
      // "<!-->" and "<!--->" are whole comments; else the comment ends at "-->" or "--!>".
      size_t body = at + 4;
      if (HasAt(s, body, ">")) {
        at = body + 1;
        continue;
      }
      if (HasAt(s, body, "->")) {
        at = body + 2;
        continue;
      }
      size_t end = body;
      for (;; ++end) {
        end = s.find("--", end);
        if (end == std::string_view::npos) return "";
        if (HasAt(s, end + 2, ">")) {
          at = end + 3;
          break;
        }
        if (HasAt(s, end + 2, "!>")) {
          at = end + 4;
          break;
        }
      }
      continue;
    }
    if (foreign > 0 && HasAt(s, at, "<![cdata[")) {
      size_t end = s.find("]]>", at + 9);
      if (end == std::string_view::npos) return "";
      at = end + 3;
      continue;
    }
    if (at + 1 >= s.size()) return "";
    char next = s[at + 1];
    if (next == '!' || next == '?' || (next == '/' && !(at + 2 < s.size() && IsAlpha(s[at + 2])))) {
      // A doctype, a processing instruction or a bogus comment ends at the next ">";
      // "</>" is dropped the same way.
      size_t end = s.find('>', at + 2);
      if (end == std::string_view::npos) return "";
      at = end + 1;
      continue;
    }
    const bool closing = next == '/';
    size_t name_at = at + (closing ? 2 : 1);
    if (!IsAlpha(s[name_at])) {
      ++at;  // a "<" of the text
      continue;
    }
    size_t name_end = name_at;
    while (name_end < s.size() && !IsBlank(s[name_end]) && s[name_end] != '/' && s[name_end] != '>')
      ++name_end;
    std::string name;
    for (size_t i = name_at; i < name_end; ++i) name += ascii::ToLower(s[i]);
    at = TagEnd(s, name_end);
    const bool self_closing = at >= 2 && s[at - 1] == '>' && s[at - 2] == '/';
    if (foreign > 0 && !closing && IsBreakout(name)) foreign = 0;
    if (foreign > 0) {
      // Inside svg or math the elements have no special reading, a self-closing tag has no
      // contents, and a title holds what the markup around it gives it.
      if (closing) {
        if (name == "svg" || name == "math") --foreign;
        continue;
      }
      if (name == "svg" || name == "math") {
        if (!self_closing) ++foreign;
      } else if (name == "title" && !self_closing) {
        if (in_template > 0) continue;
        if (at >= s.size()) return "";
        if (s[at] != '<') return DecodedTitle(s.substr(at, std::min(s.find('<', at), s.size()) - at));
        if (!HasAt(s, at, "</title")) return "";  // its first child is no text
      }
      continue;
    }
    if (closing) {
      if (name == "template" && in_template > 0) --in_template;
      if (name == "select") in_select = false;
      if (name == "table" && tables > 0 && !in_select) --tables;
      continue;
    }
    if (in_select) {
      // A select takes only scripts and templates; the few tags that close it are met again
      // outside it, every other one is dropped with its special reading.
      if (name == "select") {
        in_select = false;
        continue;
      }
      const bool cell = name == "caption" || name == "table" || name == "tbody" || name == "tfoot" ||
                        name == "thead" || name == "tr" || name == "td" || name == "th";
      if (name == "input" || name == "keygen" || name == "textarea" || (cell && tables > 0)) {
        in_select = false;
      } else if (name != "script" && name != "template") {
        continue;
      }
    }
    if (name == "table") ++tables;
    if (name == "template") {
      ++in_template;
    } else if (name == "select") {
      in_select = true;
    } else if (name == "svg" || name == "math") {
      if (!self_closing) foreign = 1;
    } else if (name == "title") {
      size_t end = EndTagAt(s, at, "title");
      if (in_template == 0 && end > at) return DecodedTitle(s.substr(at, end - at));
      at = end;  // an empty title has no text; a later one may
    } else if (name == "textarea" || name == "script" || name == "style" || name == "xmp" ||
               name == "iframe" || name == "noembed" || name == "noframes") {
      at = EndTagAt(s, at, name);  // their text holds no tags
    } else if (name == "plaintext") {
      return "";  // everything after it is text
    }
  }
  return "";
}

}  // namespace kivo::rest
