/*
 * Turns template text into output in three stages: Lexer cuts the text into tokens, Parser builds
 * a tree of Node objects from them, and Executor walks that tree and appends to the caller's
 * string. Parse runs the first two and keeps the tree, the text and the function map together in
 * one Impl, since nodes point into the map and error columns are counted in the text. Parser and
 * Executor each hold variables on a stack that is cut back when a control block ends. Errors reach
 * Parse or Execute as a thrown Failure and leave them as values.
 */
#include "platform/template/template.h"

#include <algorithm>
#include <charconv>

#include "platform/gofmt/gofmt.h"

namespace kivo::tmpl {
namespace {

// Parse and execution errors unwind to Parse and Execute, which turn them into values; the
// recursion of both is deep enough that threading a status through every step would bury
// the logic.
struct Failure {
  Error error;
};

[[noreturn]] void Throw(std::string message) { throw Failure{Error(std::move(message))}; }

// ---------------------------------------------------------------------------------------------
// Lexer

enum class Tok {
  kText,
  kLeft,
  kRight,
  kSpace,
  kIdent,
  kField,
  kVariable,
  kString,
  kRawString,
  kChar,
  kNumber,
  kBool,
  kNil,
  kDot,
  kPipe,
  kLParen,
  kRParen,
  kDeclare,
  kAssign,
  kComma,
  kEOF,
  kError,
  // keywords
  kIf,
  kElse,
  kEnd,
  kRange,
  kWith,
  kBreak,
  kContinue,
  kDefine,
  kTemplate,
  kBlock,
};

struct Token {
  Tok type;
  size_t pos;
  int line;
  std::string text;

  // Depends on the order of Tok: the keywords run from kIf to the end, so a new token that is not
  // a keyword has to be declared before kIf.
  bool IsKeyword() const { return type >= Tok::kIf; }
  // item.String of Go's lexer, as parse errors show tokens.
  std::string Describe() const {
    if (type == Tok::kEOF) return "EOF";
    if (type == Tok::kError) return text;
    if (IsKeyword()) return "<" + text + ">";
    // Longer tokens are cut to ten characters, so abcdefghijkl is shown as "abcdefghij"... in the
    // message.
    if (text.size() > 10) return gofmt::Sprintf("%.10q...", text);
    return gofmt::Quote(text);
  }
};

bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as letters, which keeps a name in multi-byte UTF-8 in one piece without
// decoding it.
bool IsAlnum(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Alternates text and actions until one of them returns false. Both do so only after adding a
  // kEOF or kError token, so the list is never empty and its last token tells how lexing ended;
  // Parser leans on this when it clamps its index.
  std::vector<Token> Run() {
    while (LexText()) {
      if (!LexAction()) break;
    }
    return std::move(tokens_);
  }

 private:
  // The token takes the line on which it starts; its own newlines are added afterwards. A raw
  // string that spans three lines therefore reports the first of them.
  void Emit(Tok type, size_t start, size_t end) {
    tokens_.push_back(Token{type, start, line_, std::string(s_.substr(start, end - start))});
    for (size_t k = start; k < end; ++k) {
      if (s_[k] == '\n') ++line_;
    }
  }
  // The message travels as the text of a last token and is raised once the parser gets there. The
  // false result lets callers write return Error(...) and so end the loop in Run.
  bool Error(std::string message) {
    tokens_.push_back(Token{Tok::kError, pos_, line_, std::move(message)});
    return false;
  }
  // The dash is a trim marker only with white space after it, so {{-3}} still holds the number -3.
  bool HasLeftTrim(size_t at) const { return at + 1 < s_.size() && s_[at] == '-' && IsSpaceChar(s_[at + 1]); }
  // At a closing delimiter: returns its length (with a trim marker) or 0.
  size_t AtRight(size_t at, bool* trim) const {
    // The closing marker needs white space before its dash, and that byte is part of the four
    // counted here.
    if (at + 4 <= s_.size() && IsSpaceChar(s_[at]) && s_[at + 1] == '-' && s_.substr(at + 2, 2) == "}}") {
      *trim = true;
      return 4;
    }
    if (s_.substr(at, 2) == "}}") {
      *trim = false;
      return 2;
    }
    return 0;
  }
  void SkipLeadingSpace() {
    size_t start = pos_;
    while (pos_ < s_.size() && IsSpaceChar(s_[pos_])) ++pos_;
    for (size_t k = start; k < pos_; ++k) {
      if (s_[k] == '\n') ++line_;
    }
  }

  // Text up to the next action; false at the end of input.
  bool LexText() {
    size_t x = s_.find("{{", pos_);
    if (x == std::string_view::npos) {
      if (pos_ < s_.size()) Emit(Tok::kText, pos_, s_.size());
      pos_ = s_.size();
      tokens_.push_back(Token{Tok::kEOF, pos_, line_, ""});
      return false;
    }
    size_t end = x;
    // The marker of the coming action trims the text before it: "a  {{- .x}}" gives the text "a".
    // The scan stops at pos_, so it cannot reach back into an action already read.
    if (HasLeftTrim(x + 2)) {
      while (end > pos_ && IsSpaceChar(s_[end - 1])) --end;
    }
    if (end > pos_) Emit(Tok::kText, pos_, end);
    // Trimmed bytes do not pass through Emit, so their newlines are counted here; without this,
    // later tokens would report too small a line.
    for (size_t k = end; k < x; ++k) {
      if (s_[k] == '\n') ++line_;
    }
    pos_ = x;
    return true;
  }

  bool LexAction() {
    size_t start = pos_;
    pos_ += 2;
    bool left_trim = HasLeftTrim(pos_);
    size_t after = left_trim ? 2 : 0;
    // A comment is recognised directly after the delimiter or its trim marker. It adds no token at
    // all, so the texts on its two sides become two separate text tokens.
    if (s_.substr(pos_ + after, 2) == "/*") {
      pos_ += after + 2;
      size_t x = s_.find("*/", pos_);
      if (x == std::string_view::npos) return Error("unclosed comment");
      for (size_t k = pos_; k < x; ++k) {
        if (s_[k] == '\n') ++line_;
      }
      pos_ = x + 2;
      bool trim = false;
      size_t n = AtRight(pos_, &trim);
      if (n == 0) return Error("comment ends before closing delimiter");
      pos_ += n;
      if (trim) SkipLeadingSpace();
      return true;
    }
    Emit(Tok::kLeft, start, start + 2);
    pos_ += after;
    // Counts open parentheses so that a closing delimiter inside them, or a closing parenthesis
    // without an opening one, is reported here rather than by the parser.
    int paren_depth = 0;
    for (;;) {
      bool trim = false;
      if (size_t n = AtRight(pos_, &trim); n > 0) {
        if (paren_depth != 0) return Error("unclosed left paren");
        // The token covers just the two braces, although n also counts the trim marker in front of
        // them.
        Emit(Tok::kRight, pos_ + n - 2, pos_ + n);
        pos_ += n;
        if (trim) SkipLeadingSpace();
        return true;
      }
      if (pos_ >= s_.size()) return Error("unclosed action");
      char c = s_[pos_];
      size_t b = pos_;
      if (IsSpaceChar(c)) {
        // The run stops before a space that belongs to a closing trim marker. In "x  -}}" the
        // first space becomes a token and the second is left for AtRight on the next turn;
        // swallowing both would leave the dash to be read as the start of a number.
        while (pos_ < s_.size() && IsSpaceChar(s_[pos_])) {
          bool t = false;
          if (AtRight(pos_, &t) > 0 && t) break;
          ++pos_;
        }
        // Spaces are kept as tokens because the parser needs them: they separate arguments and
        // tell ".a .b" from ".a.b".
        Emit(Tok::kSpace, b, pos_);
      } else if (c == '=') {
        ++pos_;
        Emit(Tok::kAssign, b, pos_);
      } else if (c == ':') {
        if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '=') return Error("expected :=");
        pos_ += 2;
        Emit(Tok::kDeclare, b, pos_);
      } else if (c == '|') {
        ++pos_;
        Emit(Tok::kPipe, b, pos_);
      } else if (c == ',') {
        ++pos_;
        Emit(Tok::kComma, b, pos_);
      } else if (c == '"') {
        ++pos_;
        for (;;) {
          if (pos_ >= s_.size() || s_[pos_] == '\n') return Error("unterminated quoted string");
          // The byte after a backslash is stepped over unseen, so an escaped quote does not end
          // the string. Whether the escape is valid is decided later by UnquoteLiteral, which gets
          // the token with its quotes.
          if (s_[pos_] == '\\') {
            ++pos_;
            if (pos_ >= s_.size() || s_[pos_] == '\n') return Error("unterminated quoted string");
          } else if (s_[pos_] == '"') {
            break;
          }
          ++pos_;
        }
        ++pos_;
        Emit(Tok::kString, b, pos_);
      } else if (c == '`') {
        // A raw string may hold newlines and knows no escapes, so the next backquote ends it.
        size_t x = s_.find('`', pos_ + 1);
        if (x == std::string_view::npos) return Error("unterminated raw quoted string");
        pos_ = x + 1;
        Emit(Tok::kRawString, b, pos_);
      } else if (c == '\'') {
        ++pos_;
        for (;;) {
          if (pos_ >= s_.size() || s_[pos_] == '\n') return Error("unterminated character constant");
          if (s_[pos_] == '\\') {
            ++pos_;
            if (pos_ >= s_.size() || s_[pos_] == '\n') return Error("unterminated character constant");
          } else if (s_[pos_] == '\'') {
            break;
          }
          ++pos_;
        }
        ++pos_;
        Emit(Tok::kChar, b, pos_);
      } else if (c == '$') {
        // The name may be empty, which gives the plain "$". Fields after a variable become tokens
        // of their own: "$x.y" is lexed as "$x" and ".y".
        ++pos_;
        while (pos_ < s_.size() && IsAlnum(s_[pos_])) ++pos_;
        Emit(Tok::kVariable, b, pos_);
      } else if (c == '.' && !(pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9')) {
        // A point with a digit after it went to the number branch, so what is left is a field such
        // as ".x" or the lone dot.
        ++pos_;
        if (pos_ < s_.size() && IsAlnum(s_[pos_])) {
          while (pos_ < s_.size() && IsAlnum(s_[pos_])) ++pos_;
          if (!AtTerminator()) return Error(BadCharacter());
          Emit(Tok::kField, b, pos_);
        } else {
          Emit(Tok::kDot, b, pos_);
        }
      } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        // LexNumber steps over the offending letter before it fails, so the message for 3k quotes
        // "3k" and not just "3".
        if (!LexNumber()) return Error("bad number syntax: " + gofmt::Quote(s_.substr(b, pos_ - b)));
        Emit(Tok::kNumber, b, pos_);
      } else if (IsAlnum(c)) {
        while (pos_ < s_.size() && IsAlnum(s_[pos_])) ++pos_;
        if (!AtTerminator()) return Error(BadCharacter());
        std::string_view word = s_.substr(b, pos_ - b);
        static const std::pair<std::string_view, Tok> kKeywords[] = {
            {"if", Tok::kIf},
            {"else", Tok::kElse},
            {"end", Tok::kEnd},
            {"range", Tok::kRange},
            {"with", Tok::kWith},
            {"break", Tok::kBreak},
            {"continue", Tok::kContinue},
            {"define", Tok::kDefine},
            {"template", Tok::kTemplate},
            {"block", Tok::kBlock},
        };
        // A word stays an identifier unless it matches the table or one of the two tests below;
        // whether a function of that name exists is checked by the parser.
        Tok type = Tok::kIdent;
        for (const auto& [kw, t] : kKeywords) {
          if (word == kw) type = t;
        }
        if (word == "true" || word == "false") type = Tok::kBool;
        if (word == "nil") type = Tok::kNil;
        Emit(type, b, pos_);
      } else if (c == '(') {
        ++paren_depth;
        ++pos_;
        Emit(Tok::kLParen, b, pos_);
      } else if (c == ')') {
        if (--paren_depth < 0) return Error("unexpected right paren");
        ++pos_;
        Emit(Tok::kRParen, b, pos_);
      } else {
        return Error("unrecognized character in action: " + RuneName(b));
      }
    }
  }

  // The rune at `at` as Go's %#U prints it: U+0041 'A'.
  std::string RuneName(size_t at) const {
    std::string_view rest = s_.substr(at);
    unsigned char c0 = rest[0];
    size_t n = c0 < 0x80 ? 1 : c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 1;
    n = std::min(n, rest.size());
    char32_t r = c0;
    if (n > 1) {
      r = c0 & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(rest[k]) & 0x3F);
    }
    std::string name = gofmt::Sprintf("U+%04X", static_cast<std::uint64_t>(r));
    if (gofmt::IsPrint(r)) name += " '" + std::string(rest.substr(0, n)) + "'";
    return name;
  }
  std::string BadCharacter() const { return "bad character " + RuneName(pos_); }

  bool AtTerminator() const {
    // The end of input counts as a terminator, so an unfinished action is reported as "unclosed
    // action" by the main loop and not as a bad character.
    if (pos_ >= s_.size()) return true;
    char c = s_[pos_];
    if (IsSpaceChar(c)) return true;
    switch (c) {
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
      case '=':
        return true;
      default:
        break;
    }
    return s_.substr(pos_, 2) == "}}";
  }

  // Finds where a number ends and checks its form only roughly. Something like 0x1.8 passes here
  // and is refused by Parser::Number, which does the conversion.
  bool LexNumber() {
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    // The set of digits also selects the base for the rest of the method. Underscores are let
    // through in each base and removed before conversion.
    std::string_view digits = "0123456789_";
    if (s_.substr(pos_, 2) == "0x" || s_.substr(pos_, 2) == "0X") {
      pos_ += 2;
      digits = "0123456789abcdefABCDEF_";
    } else if (s_.substr(pos_, 2) == "0o" || s_.substr(pos_, 2) == "0O") {
      pos_ += 2;
      digits = "01234567_";
    } else if (s_.substr(pos_, 2) == "0b" || s_.substr(pos_, 2) == "0B") {
      pos_ += 2;
      digits = "01_";
    }
    auto run = [&](std::string_view set) {
      while (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) ++pos_;
    };
    run(digits);
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      run(digits);
    }
    // A size of 11 identifies the decimal set, ten digits and the underscore. In hexadecimal an e
    // is a digit and has been consumed already, so an exponent is read for decimal numbers alone.
    if (digits.size() == 11 && pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      run("0123456789_");
    }
    // A letter or digit directly after the number makes it malformed, for example 12ab or 0b12.
    if (pos_ < s_.size() && IsAlnum(s_[pos_])) {
      ++pos_;
      return false;
    }
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
};

// ---------------------------------------------------------------------------------------------
// Parse tree

enum class NodeType {
  kText,
  kAction,
  kIf,
  kRange,
  kWith,
  kList,
  kBreak,
  kContinue,
  kPipe,
  kCommand,
  kField,
  kVariable,
  kIdentifier,
  kDot,
  kNil,
  kBool,
  kNumber,
  kString,
  kChain,
  kEnd,
  kElse,
};

// One type serves for all nodes, and type decides which fields are filled. A node owns its
// children through unique_ptr, so releasing the root releases the tree.
struct Node {
  NodeType type;
  size_t pos = 0;
  int line = 0;
  std::string text;                          // text, identifier, literal source
  // For a variable the first entry is its name with the dollar sign and the rest are fields; for
  // fields and chains the leading points are removed.
  std::vector<std::string> idents;           // field, variable, chain fields
  std::vector<std::unique_ptr<Node>> items;  // list items, command args, pipe commands
  std::vector<std::string> decl;             // pipe: declared or assigned variables
  bool is_assign = false;
  std::unique_ptr<Node> pipe, list, else_list, base;  // control nodes; chain base
  Value constant;                                     // literal value
  // Identifiers are resolved once, when parsed: the custom function (which wins over a
  // built-in of the same name), else the built-in's position in kBuiltinNames.
  const Func* func = nullptr;
  // Stays -1 when func is set; EvalFunction reads the pair to decide what to call.
  int builtin = -1;

  Node(NodeType t, size_t p, int l) : type(t), pos(p), line(l) {}

  // Rebuilds source text for error messages from the tree, so the spacing is normalised: "{{ .a|f
  // }}" comes back as "{{.a | f}}". Node types without a case, such as lists and control nodes,
  // give an empty string.
  std::string String() const {
    switch (type) {
      case NodeType::kField: {
        std::string s;
        for (const auto& id : idents) s += "." + id;
        return s;
      }
      case NodeType::kVariable: {
        std::string s;
        for (size_t k = 0; k < idents.size(); ++k) s += (k ? "." : "") + idents[k];
        return s;
      }
      case NodeType::kChain: {
        // The parentheses of a nested pipeline are not stored, so they are added back here and for
        // command arguments below.
        std::string s = base->type == NodeType::kPipe ? "(" + base->String() + ")" : base->String();
        for (const auto& id : idents) s += "." + id;
        return s;
      }
      case NodeType::kDot:
        return ".";
      case NodeType::kNil:
        return "nil";
      case NodeType::kIdentifier:
      case NodeType::kBool:
      case NodeType::kNumber:
      case NodeType::kString:
      case NodeType::kText:
        return text;
      case NodeType::kCommand: {
        std::string s;
        for (size_t k = 0; k < items.size(); ++k) {
          if (k) s += " ";
          s += items[k]->type == NodeType::kPipe ? "(" + items[k]->String() + ")" : items[k]->String();
        }
        return s;
      }
      case NodeType::kPipe: {
        std::string s;
        for (size_t k = 0; k < decl.size(); ++k) s += (k ? ", " : "") + decl[k];
        if (!decl.empty()) s += is_assign ? " = " : " := ";
        for (size_t k = 0; k < items.size(); ++k) s += (k ? " | " : "") + items[k]->String();
        return s;
      }
      case NodeType::kAction:
        return "{{" + pipe->String() + "}}";
      case NodeType::kEnd:
        return "{{end}}";
      case NodeType::kElse:
        return "{{else}}";
      case NodeType::kBreak:
        return "{{break}}";
      case NodeType::kContinue:
        return "{{continue}}";
      default:
        return "";
    }
  }
};

using NodePtr = std::unique_ptr<Node>;

// The values are positions in kBuiltinNames, so both lists have to keep the same order; a name
// inserted into one alone would make calls run the wrong function.
enum Builtin : int { kAnd, kOr, kNot, kLen, kIndex, kEq, kNe, kLt, kLe, kGt, kGe, kPrint, kPrintf, kPrintln };
constexpr std::string_view kBuiltinNames[] = {"and", "or", "not", "len", "index", "eq",     "ne",
                                              "lt",  "le", "gt",  "ge",  "print", "printf", "println"};

int BuiltinIndex(std::string_view name) {
  auto it = std::find(std::begin(kBuiltinNames), std::end(kBuiltinNames), name);
  return it == std::end(kBuiltinNames) ? -1 : static_cast<int>(it - std::begin(kBuiltinNames));
}

bool IsBuiltin(std::string_view name) { return BuiltinIndex(name) >= 0; }

// strconv.Unquote for the literals of a template.
std::optional<std::string> UnquoteLiteral(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  char q = s.front();
  if (q != s.back()) return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  // In a raw literal nothing is decoded; carriage returns alone are dropped, so the value does not
  // depend on the line endings of the template.
  if (q == '`') {
    for (char c : s) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  auto append_rune = [&](char32_t r) {
    std::string tmp = gofmt::Sprintf("%c", static_cast<std::int64_t>(r));
    out += tmp;
  };
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == q && q == '\'') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Moves onto the character after the backslash, then past it, so that i points at the first
    // digit in the numeric escapes below.
    if (++i >= s.size()) return std::nullopt;
    char e = s[i++];
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
      case '\'':
        // Each quote may be escaped only inside its own kind of literal: \" in a string and \' in
        // a character constant.
        if (e != q) return std::nullopt;
        out.push_back(e);
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > s.size()) return std::nullopt;
        char32_t r = 0;
        for (size_t k = 0; k < n; ++k) {
          int h = hex(s[i + k]);
          if (h < 0) return std::nullopt;
          r = r * 16 + h;
        }
        i += n;
        if (e == 'x') {
          out.push_back(static_cast<char>(r));
        } else {
          // Surrogates and values above 0x10FFFF are not characters and make the whole literal
          // invalid.
          if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return std::nullopt;
          append_rune(r);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // An octal escape has exactly three digits, the first of them already in e. For \101 v
          // goes 1, 8, 65, the letter A; \400 would be 256 and is refused as too large for a byte.
          if (i + 2 > s.size()) return std::nullopt;
          int v = e - '0';
          for (size_t k = 0; k < 2; ++k) {
            char d = s[i + k];
            if (d < '0' || d > '7') return std::nullopt;
            v = v * 8 + (d - '0');
          }
          if (v > 255) return std::nullopt;
          i += 2;
          out.push_back(static_cast<char>(v));
          break;
        }
        return std::nullopt;
    }
  }
  return out;
}

// Recursive descent over the finished token list: Action and Control build the statements,
// Pipeline, Command, Operand and Term the expressions, each calling the next. Names are checked
// while parsing, so an unknown function or variable fails before anything is executed.
class Parser {
 public:
  Parser(std::string_view text, const FuncMap& funcs, std::string_view name)
      : tokens_(Lexer(text).Run()), funcs_(funcs), name_(name) {}

  NodePtr Run() {
    auto root = std::make_unique<Node>(NodeType::kList, 0, 1);
    while (Peek().type != Tok::kEOF) {
      NodePtr n = TextOrAction();
      // At the top level no block is open, so an end or else has nothing to belong to. Inside a
      // block ItemList takes these nodes and hands them to Control.
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) Errorf("unexpected " + n->String());
      root->items.push_back(std::move(n));
    }
    return root;
  }

 private:
  // Lexer errors surface here or in Peek, when parsing reaches the error token; a parse error
  // earlier in the text is thus reported first. Past the last token it keeps returning that token.
  const Token& Next() {
    const Token& t = tokens_[std::min(i_, tokens_.size() - 1)];
    if (i_ < tokens_.size()) ++i_;
    last_ = &t;
    if (t.type == Tok::kError) Errorf(t.text, t.line);
    return t;
  }
  // Undoes one Next, so it must follow one: at index zero the unsigned counter would wrap.
  void Backup() { --i_; }
  const Token& Peek() {
    const Token& t = tokens_[std::min(i_, tokens_.size() - 1)];
    if (t.type == Tok::kError) {
      last_ = &t;
      Errorf(t.text, t.line);
    }
    return t;
  }
  const Token& NextNonSpace() {
    for (;;) {
      const Token& t = Next();
      if (t.type != Tok::kSpace) return t;
    }
  }
  // Not a pure look-ahead: the spaces before the token are consumed, and just the token itself is
  // put back. Code that needs to know whether a space was there has to use Next or Peek.
  const Token& PeekNonSpace() {
    const Token& t = NextNonSpace();
    Backup();
    return t;
  }
  [[noreturn]] void Errorf(const std::string& message, int line = -1) {
    if (line < 0) line = last_ ? last_->line : 1;
    Throw(gofmt::Sprintf("template: %s:%d: %s", name_, line, message));
  }
  [[noreturn]] void Unexpected(const Token& t, std::string_view context) {
    Errorf("unexpected " + t.Describe() + " in " + std::string(context), t.line);
  }
  const Token& Expect(Tok type, std::string_view context) {
    const Token& t = NextNonSpace();
    if (t.type != type) Unexpected(t, context);
    return t;
  }

  NodePtr TextOrAction() {
    const Token& t = NextNonSpace();
    if (t.type == Tok::kText) {
      auto n = std::make_unique<Node>(NodeType::kText, t.pos, t.line);
      n->text = t.text;
      return n;
    }
    if (t.type == Tok::kLeft) return Action();
    Unexpected(t, "input");
  }

  NodePtr Action() {
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::kBlock:
      case Tok::kDefine:
      case Tok::kTemplate:
        // Errorf does not return, so control cannot fall into the next case.
        Errorf("{{" + t.text + "}} is not supported", t.line);
      case Tok::kBreak:
      case Tok::kContinue: {
        // The depth is raised only while the main list of a range is parsed, so {{break}} in the
        // else part of an outermost range is refused too.
        if (range_depth_ == 0) Errorf("{{" + t.text + "}} outside {{range}}", t.line);
        Expect(Tok::kRight, t.text);
        return std::make_unique<Node>(t.type == Tok::kBreak ? NodeType::kBreak : NodeType::kContinue, t.pos,
                                      t.line);
      }
      case Tok::kElse: {
        size_t pos = t.pos;
        int line = t.line;
        Tok peek = PeekNonSpace().type;
        // For {{else if}} and {{else with}} the keyword is left unread, and Control picks it up
        // after ItemList has returned this node.
        if (peek == Tok::kIf || peek == Tok::kWith) return std::make_unique<Node>(NodeType::kElse, pos, line);
        Expect(Tok::kRight, "else");
        return std::make_unique<Node>(NodeType::kElse, pos, line);
      }
      case Tok::kEnd: {
        size_t pos = t.pos;
        int line = t.line;
        Expect(Tok::kRight, "end");
        return std::make_unique<Node>(NodeType::kEnd, pos, line);
      }
      case Tok::kIf:
        return Control(NodeType::kIf, "if");
      case Tok::kRange:
        return Control(NodeType::kRange, "range");
      case Tok::kWith:
        return Control(NodeType::kWith, "with");
      default:
        break;
    }
    // No keyword matched, so the token is already part of the expression and goes back for
    // Pipeline to read.
    Backup();
    const Token& start = PeekNonSpace();
    auto n = std::make_unique<Node>(NodeType::kAction, start.pos, start.line);
    n->pipe = Pipeline("command", Tok::kRight);
    return n;
  }

  // Collects nodes up to the end or else that closes the list and returns that node as well, as
  // the caller has to know which of the two it was. Reaching the end of input first is an error.
  std::pair<NodePtr, NodePtr> ItemList() {
    auto list = std::make_unique<Node>(NodeType::kList, PeekNonSpace().pos, PeekNonSpace().line);
    while (PeekNonSpace().type != Tok::kEOF) {
      NodePtr n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) return {std::move(list), std::move(n)};
      list->items.push_back(std::move(n));
    }
    Errorf("unexpected EOF");
  }

  NodePtr Control(NodeType type, std::string_view context) {
    // Taken before the header is parsed, so variables declared in {{if $x := ...}} belong to the
    // block and are forgotten when it closes.
    size_t vars_mark = vars_.size();
    auto n = std::make_unique<Node>(type, 0, 0);
    n->pipe = Pipeline(context, Tok::kRight);
    // The node is created before its pipeline exists, so it takes its position from the pipeline
    // afterwards.
    n->pos = n->pipe->pos;
    n->line = n->pipe->line;
    if (type == NodeType::kRange) ++range_depth_;
    auto [list, next] = ItemList();
    if (type == NodeType::kRange) --range_depth_;
    n->list = std::move(list);
    if (next->type == NodeType::kElse) {
      Tok peek = PeekNonSpace().type;
      // The short form works for matching kinds alone, if with if and with with with. In other
      // mixtures the keyword stays where it is and fails as unexpected input.
      if ((type == NodeType::kIf && peek == Tok::kIf) || (type == NodeType::kWith && peek == Tok::kWith)) {
        // {{else if x}} is {{else}}{{if x}}...{{end}}{{end}} with the inner {{end}} shared.
        NextNonSpace();
        n->else_list = std::make_unique<Node>(NodeType::kList, next->pos, next->line);
        n->else_list->items.push_back(Control(type, context));
      } else {
        auto [else_list, end] = ItemList();
        // The else list may be closed by an end but not by a second else.
        if (end->type != NodeType::kEnd) Errorf("expected end; found " + end->String());
        n->else_list = std::move(else_list);
      }
    }
    vars_.resize(vars_mark);
    return n;
  }

  // Reads optional declarations and then commands until the token given as end, which is the
  // closing delimiter for an action and the closing parenthesis for a nested pipeline.
  NodePtr Pipeline(std::string_view context, Tok end) {
    const Token& first = PeekNonSpace();
    auto pipe = std::make_unique<Node>(NodeType::kPipe, first.pos, first.line);
    // Declarations: "$x :=", "$x =", and for range "$i, $e :=".
    if (PeekNonSpace().type == Tok::kVariable) {
      // Whether a leading variable is declared or just used shows after the token that follows it.
      // If it is used, parsing returns to this index, which also restores a space after it:
      // without that "$x .y" would be read as "$x.y".
      size_t save = i_;
      std::vector<std::string> names;
      for (;;) {
        const Token& v = NextNonSpace();
        const Token& next = PeekNonSpace();
        if (next.type == Tok::kDeclare || next.type == Tok::kAssign) {
          NextNonSpace();
          names.push_back(v.text);
          pipe->is_assign = next.type == Tok::kAssign;
          pipe->decl = std::move(names);
          break;
        }
        // One comma is accepted, and only in a range header, since names must still be empty. This
        // limits a range to two variables, as in "$i, $e := .list".
        if (next.type == Tok::kComma && context == "range" && names.empty()) {
          NextNonSpace();
          names.push_back(v.text);
          if (PeekNonSpace().type != Tok::kVariable) Errorf("range can only initialize variables");
          continue;
        }
        if (!names.empty()) Errorf("range can only initialize variables");
        i_ = save;
        break;
      }
      for (const auto& name : pipe->decl) {
        if (pipe->is_assign) {
          // An assignment needs a variable that is already declared; a declaration adds a new
          // entry even if the name exists, and that entry hides the older one.
          if (!Defined(name)) Errorf("undefined variable " + gofmt::Quote(name));
        } else {
          vars_.push_back(name);
        }
      }
    }
    for (;;) {
      const Token& t = NextNonSpace();
      if (t.type == end) {
        if (pipe->items.empty()) Errorf("missing value for " + std::string(context));
        break;
      }
      switch (t.type) {
        case Tok::kBool:
        case Tok::kChar:
        case Tok::kDot:
        case Tok::kField:
        case Tok::kIdent:
        case Tok::kNumber:
        case Tok::kNil:
        case Tok::kRawString:
        case Tok::kString:
        case Tok::kVariable:
        case Tok::kLParen:
          // The token is put back because Command has to see its first operand itself. Command
          // swallows a following pipe sign, so this loop meets the start of the next command
          // directly.
          Backup();
          pipe->items.push_back(Command());
          break;
        default:
          Unexpected(t, context);
      }
    }
    return pipe;
  }

  // Reads one function, field or value with its arguments. The result holds them in order, with
  // the thing to evaluate or call in items[0].
  NodePtr Command() {
    const Token& first = PeekNonSpace();
    auto cmd = std::make_unique<Node>(NodeType::kCommand, first.pos, first.line);
    for (;;) {
      PeekNonSpace();
      if (NodePtr operand = Operand()) cmd->items.push_back(std::move(operand));
      // Reads with Next and not NextNonSpace, because operands have to be separated by a space:
      // f(x) fails here on the parenthesis, while f (x) is a call with one argument.
      const Token& t = Next();
      if (t.type == Tok::kSpace) continue;
      if (t.type == Tok::kRight || t.type == Tok::kRParen) {
        // The closing token is left for Pipeline, which compares it with the end it expects.
        Backup();
      } else if (t.type != Tok::kPipe) {
        Unexpected(t, "operand");
      }
      break;
    }
    if (cmd->items.empty()) Errorf("empty command");
    return cmd;
  }

  NodePtr Operand() {
    NodePtr node = Term();
    if (!node) return nullptr;
    // Peek does not skip spaces, so only fields that touch the term are joined to it. With a space
    // between, the field becomes the next argument.
    if (Peek().type == Tok::kField) {
      auto chain = std::make_unique<Node>(NodeType::kChain, Peek().pos, Peek().line);
      while (Peek().type == Tok::kField) chain->idents.push_back(Next().text.substr(1));
      switch (node->type) {
        case NodeType::kField:
        case NodeType::kVariable:
          // Fields after a field or variable extend the same node: ".a.b" becomes one field node
          // with the names a and b.
          for (auto& id : chain->idents) node->idents.push_back(std::move(id));
          return node;
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot:
          Errorf("unexpected . after term " + gofmt::Quote(node->String()));
        default:
          // What remains, such as a parenthesized pipeline, must be evaluated before its fields
          // can be read, so it becomes the base of a chain.
          chain->base = std::move(node);
          return chain;
      }
    }
    return node;
  }

  bool Defined(const std::string& name) const {
    // "$" needs no declaration, since Executor::Run defines it before the walk begins.
    return name == "$" || std::find(vars_.begin(), vars_.end(), name) != vars_.end();
  }

  NodePtr Term() {
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::kIdent: {
        if (!IsBuiltin(t.text) && funcs_.find(t.text) == funcs_.end()) {
          Errorf("function " + gofmt::Quote(t.text) + " not defined", t.line);
        }
        auto n = std::make_unique<Node>(NodeType::kIdentifier, t.pos, t.line);
        n->text = t.text;
        if (auto custom = funcs_.find(t.text); custom != funcs_.end()) {
          // Points into the caller's map, so the map has to outlive the tree and keep this entry
          // in place.
          n->func = &custom->second;
        } else {
          n->builtin = BuiltinIndex(t.text);
        }
        return n;
      }
      case Tok::kDot:
        return std::make_unique<Node>(NodeType::kDot, t.pos, t.line);
      case Tok::kNil:
        return std::make_unique<Node>(NodeType::kNil, t.pos, t.line);
      case Tok::kVariable: {
        if (!Defined(t.text)) Errorf("undefined variable " + gofmt::Quote(t.text), t.line);
        auto n = std::make_unique<Node>(NodeType::kVariable, t.pos, t.line);
        n->idents.push_back(t.text);
        return n;
      }
      case Tok::kField: {
        auto n = std::make_unique<Node>(NodeType::kField, t.pos, t.line);
        n->idents.push_back(t.text.substr(1));
        return n;
      }
      case Tok::kBool: {
        auto n = std::make_unique<Node>(NodeType::kBool, t.pos, t.line);
        n->text = t.text;
        n->constant = Value(t.text == "true");
        return n;
      }
      case Tok::kChar:
      case Tok::kNumber:
        return Number(t);
      case Tok::kLParen: {
        size_t pos = t.pos;
        auto pipe = Pipeline("parenthesized pipeline", Tok::kRParen);
        // Moves the position from the first token inside to the opening parenthesis, so errors
        // point at the whole group.
        pipe->pos = pos;
        return pipe;
      }
      case Tok::kString:
      case Tok::kRawString: {
        auto text = UnquoteLiteral(t.text);
        if (!text) Errorf("bad string syntax: " + gofmt::Quote(t.text), t.line);
        auto n = std::make_unique<Node>(NodeType::kString, t.pos, t.line);
        n->text = t.text;
        n->constant = Value(std::move(*text));
        return n;
      }
      default:
        // A token that cannot start an operand is put back and not treated as an error here. In
        // "{{f }}" this happens after the space, and Command then finds the closing delimiter.
        Backup();
        return nullptr;
    }
  }

  NodePtr Number(const Token& t) {
    auto n = std::make_unique<Node>(NodeType::kNumber, t.pos, t.line);
    n->text = t.text;
    if (t.type == Tok::kChar) {
      auto text = UnquoteLiteral(t.text);
      if (!text || text->empty()) Errorf("malformed character constant: " + t.text, t.line);
      // The rune of the constant: decode the single UTF-8 character.
      const std::string& s = *text;
      unsigned char c0 = s[0];
      char32_t r = c0;
      // The length checks let an escaped single byte fall through with its own value: '\xff' gives
      // 255. For é, bytes C3 A9, the two-byte case gives (3 << 6) | 0x29 = 233.
      if (c0 >= 0xF0 && s.size() >= 4) {
        r = ((c0 & 7u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
      } else if (c0 >= 0xE0 && s.size() >= 3) {
        r = ((c0 & 15u) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
      } else if (c0 >= 0xC0 && s.size() >= 2) {
        r = ((c0 & 31u) << 6) | (s[1] & 0x3Fu);
      }
      n->constant = Value(static_cast<std::int64_t>(r));
      return n;
    }
    std::string clean;
    for (char c : t.text) {
      if (c != '_') clean.push_back(c);
    }
    std::string_view s = clean;
    bool neg = false;
    // The sign is taken off by hand, because from_chars accepts no plus sign, and no minus sign
    // for an unsigned result.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 1 && s[0] == '0') {
      // Setting this bit makes a letter lower case and leaves digits as they are. For 0X1F p is x,
      // the base becomes 16, and the remaining 1F is 31.
      char p = static_cast<char>(s[1] | 0x20);
      if (p == 'x') base = 16;
      if (p == 'o') base = 8;
      if (p == 'b') base = 2;
      if (base != 10) {
        s.remove_prefix(2);
      } else if (s.find_first_of(".eE") == std::string_view::npos) {
        // A leading zero without point or exponent means octal, so 017 is 15, whereas 0.5 and 0e1
        // stay decimal.
        base = 8;
        s.remove_prefix(1);
      }
    }
    // The base is tested first because e is also a hexadecimal digit: 0x1e is the integer 30, not
    // a number with an exponent.
    bool is_float = base == 10 && s.find_first_of(".eE") != std::string_view::npos;
    if (is_float) {
      double d = 0;
      auto res = std::from_chars(s.data(), s.data() + s.size(), d);
      // Conversion has to use up the whole text; stopping early means there was a character that
      // does not fit.
      if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        Errorf("illegal number syntax: " + gofmt::Quote(t.text), t.line);
      n->constant = Value(neg ? -d : d);
      return n;
    }
    std::uint64_t u = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), u, base);
    if (s.empty() && base == 8) res = {s.data(), std::errc()};
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
      Errorf("illegal number syntax: " + gofmt::Quote(t.text), t.line);
    // The negative range reaches one further than the positive one, so -9223372036854775808 is
    // accepted and the same number without its sign is not.
    if (u > (neg ? 9223372036854775808ull : 9223372036854775807ull))
      Errorf(t.text + " overflows int", t.line);
    // Subtracts while still unsigned, where wrapping is defined; negating the largest magnitude as
    // a signed number would overflow.
    n->constant = Value(neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u));
    return n;
  }

  // Not changed after construction, which is why references to tokens and last_ stay valid while
  // parsing moves on.
  std::vector<Token> tokens_;
  size_t i_ = 0;
  const Token* last_ = nullptr;
  const FuncMap& funcs_;
  std::string name_;
  // Names in scope, innermost last. Only the names matter while parsing; Executor keeps its own
  // stack with the values.
  std::vector<std::string> vars_;
  int range_depth_ = 0;
};

}  // namespace

// Everything a parsed template needs while it runs. The func pointers in the tree under root point
// into funcs, so neither may be replaced without the other.
struct Template::Impl {
  std::string name;
  std::string text;
  FuncMap funcs;
  NodePtr root;
};

const std::string& Template::name() const { return impl_->name; }

// ---------------------------------------------------------------------------------------------
// Values

Value Value::Strings(const std::vector<std::string>& texts) {
  List list;
  list.reserve(texts.size());
  for (const auto& t : texts) list.emplace_back(t);
  return Value(std::move(list));
}

// Gives the names Go uses for such values, because error messages show them; an object supplies
// its own.
std::string Value::TypeName() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(bool) const { return "bool"; }
    std::string operator()(std::int64_t) const { return "int"; }
    std::string operator()(double) const { return "float64"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(const List&) const { return "[]interface {}"; }
    std::string operator()(const std::shared_ptr<const Object>& o) const { return o->TypeName(); }
  };
  return std::visit(Visitor{}, data_);
}

namespace {

// Converts a value for the gofmt functions. Lists and objects are passed as text but carry their
// type name alongside, through Typed.
gofmt::Arg ToArg(const Value& v) {
  struct Visitor {
    gofmt::Arg operator()(std::monostate) const { return gofmt::Arg(); }
    gofmt::Arg operator()(bool b) const { return gofmt::Arg(b); }
    gofmt::Arg operator()(std::int64_t i) const { return gofmt::Arg(i); }
    gofmt::Arg operator()(double d) const { return gofmt::Arg(d); }
    gofmt::Arg operator()(const std::string& s) const { return gofmt::Arg(s); }
    gofmt::Arg operator()(const Value::List& list) const {
      std::vector<std::string> texts;
      texts.reserve(list.size());
      // Strings are taken as they are and other elements through Print, which comes back to ToArg
      // for nested lists.
      for (const auto& e : list) texts.push_back(e.AsString() ? *e.AsString() : e.Print());
      return gofmt::Arg::Typed(gofmt::Arg(std::move(texts)), "[]interface {}");
    }
    gofmt::Arg operator()(const std::shared_ptr<const Object>& o) const {
      return gofmt::Arg::Typed(gofmt::Arg(o->String()), o->TypeName());
    }
  };
  return std::visit(Visitor{}, v.data());
}

std::vector<gofmt::Arg> ToArgs(std::span<const Value> values) {
  std::vector<gofmt::Arg> args;
  args.reserve(values.size());
  for (const auto& v : values) args.push_back(ToArg(v));
  return args;
}

}  // namespace

std::string Value::Print() const {
  const Value self = *this;
  // The braced vector is a temporary that lives until the end of the full expression, so the span
  // over it is valid throughout the call.
  return gofmt::FormatSprint(std::span<const gofmt::Arg>(std::vector<gofmt::Arg>{ToArg(self)}));
}

// The default text is the type name in braces.
std::string Object::String() const {
  std::string s = TypeName();
  s.insert(s.begin(), '{');
  s.push_back('}');
  return s;
}

// Decides if, with, and, or and not. Nil, false, zero, the empty string and the empty list are
// false; an object is true whatever its fields hold.
bool IsTrue(const Value& v) {
  struct Visitor {
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool b) const { return b; }
    bool operator()(std::int64_t i) const { return i != 0; }
    bool operator()(double d) const { return d != 0; }
    bool operator()(const std::string& s) const { return !s.empty(); }
    bool operator()(const Value::List& l) const { return !l.empty(); }
    bool operator()(const std::shared_ptr<const Object>&) const { return true; }
  };
  return std::visit(Visitor{}, v.data());
}

// ---------------------------------------------------------------------------------------------
// Execution

namespace {

// How a break or continue travels upwards: lists stop at the first result that is not kNormal, if
// and with pass it on, and WalkRange acts on it.
enum class Flow { kNormal, kBreak, kContinue };

// Kinds of comparison of Go's eq and lt.
enum class BasicKind { kInvalid, kBool, kInt, kFloat, kString, kOther };

// Tests which kind a value has, not what it contains, so false, 0 and "" have their kinds too.
// Integers and floats are distinct kinds, so comparing 1 with 1.0 is an error.
BasicKind KindOf(const Value& v) {
  if (v.AsBool()) return BasicKind::kBool;
  if (v.AsInt()) return BasicKind::kInt;
  if (v.AsDouble()) return BasicKind::kFloat;
  if (v.AsString()) return BasicKind::kString;
  if (v.IsNil()) return BasicKind::kInvalid;
  return BasicKind::kOther;
}

// True when a equals at least one of the others: eq 3 1 3 holds. The search ends at the first
// match, so eq 3 3 "x" is true although "x" alone would be an incompatible type.
Expected<bool> Eq(const Value& a, std::span<const Value> rest) {
  if (rest.empty()) return std::unexpected(Error("missing argument for comparison"));
  BasicKind k1 = KindOf(a);
  // A list as first argument is refused before looking at the others, so even comparing it with
  // nil is an error.
  if (k1 == BasicKind::kOther && a.AsList())
    return std::unexpected(Error("non-comparable type " + a.Print() + ": " + a.TypeName()));
  for (const Value& b : rest) {
    BasicKind k2 = KindOf(b);
    bool truth = false;
    if (k1 != k2) {
      // Nil compared with another kind is simply unequal; two different kinds that are both not
      // nil are an error.
      if (k1 != BasicKind::kInvalid && k2 != BasicKind::kInvalid) {
        return std::unexpected(Error("incompatible types for comparison"));
      }
      truth = false;
    } else {
      switch (k1) {
        case BasicKind::kInvalid:
          truth = true;
          break;
        case BasicKind::kBool:
          truth = *a.AsBool() == *b.AsBool();
          break;
        case BasicKind::kInt:
          truth = *a.AsInt() == *b.AsInt();
          break;
        case BasicKind::kFloat:
          truth = *a.AsDouble() == *b.AsDouble();
          break;
        case BasicKind::kString:
          truth = *a.AsString() == *b.AsString();
          break;
        case BasicKind::kOther:
          if (b.AsList())
            return std::unexpected(Error("non-comparable type " + b.Print() + ": " + b.TypeName()));
          // Objects are equal when they are the same object; their fields are not looked at.
          truth = a.AsObject() == b.AsObject();
          break;
      }
    }
    if (truth) return true;
  }
  return false;
}

Expected<bool> Lt(const Value& a, const Value& b) {
  BasicKind k1 = KindOf(a), k2 = KindOf(b);
  auto ordered = [](BasicKind k) {
    return k == BasicKind::kInt || k == BasicKind::kFloat || k == BasicKind::kString;
  };
  // Booleans, nil, lists and objects have no order, so they are refused even when both sides are
  // of the same kind.
  if (!ordered(k1) || !ordered(k2)) return std::unexpected(Error("invalid type for comparison"));
  if (k1 != k2) return std::unexpected(Error("incompatible types for comparison"));
  switch (k1) {
    case BasicKind::kInt:
      return *a.AsInt() < *b.AsInt();
    case BasicKind::kFloat:
      return *a.AsDouble() < *b.AsDouble();
    default:
      return *a.AsString() < *b.AsString();
  }
}

// Walks the tree with the current dot passed down as an argument, so a with or range changes it
// for its own body alone. Walk handles the statements and the Eval methods the expressions; output
// goes straight to out_.
class Executor {
 public:
  Executor(const Template::Impl& t, std::string& out) : t_(t), out_(out) {}

  void Run(const Value& dot) {
    // The root dot is the bottom entry of the stack. Each mark is taken after this point, so
    // cutting back to a mark cannot remove it.
    vars_.emplace_back("$", dot);
    Walk(dot, *t_.root);
  }

 private:
  using Final = std::optional<Value>;

  [[noreturn]] void Errorf(const std::string& message, Error cause = {}) {
    std::string text;
    if (at_) {
      // Line and column come from the source before the node, the line counted from 1 and the
      // column in bytes from 0. In "ab\n{{.x}}" the field has position 5, the newline is at 2, and
      // the result is 2:2.
      std::string_view before = std::string_view(t_.text).substr(0, at_->pos);
      int line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
      size_t nl = before.rfind('\n');
      size_t col = nl == std::string_view::npos ? at_->pos : at_->pos - (nl + 1);
      text = gofmt::Sprintf("template: %s:%d:%d: executing %q at <%s>: %s", t_.name, line, col, t_.name,
                            at_->String(), message);
    } else {
      text = gofmt::Sprintf("template: %s: %s", t_.name, message);
    }
    // A cause is given when a called function fails; it is wrapped as well as quoted in the text.
    throw Failure{cause ? Error::Wrap(std::move(text), cause) : Error(std::move(text))};
  }
  // Remembers the node that a later Errorf names. Evaluating a child moves it on, so code that
  // reports about the parent has to set it again.
  void At(const Node& n) { at_ = &n; }

  Flow Walk(const Value& dot, const Node& n) {
    switch (n.type) {
      case NodeType::kList:
        for (const auto& item : n.items) {
          if (Flow f = Walk(dot, *item); f != Flow::kNormal) return f;
        }
        return Flow::kNormal;
      case NodeType::kText:
        out_ += n.text;
        return Flow::kNormal;
      case NodeType::kAction: {
        Value v = EvalPipeline(dot, *n.pipe);
        // A pipeline that declares or assigns variables prints nothing. Otherwise nil is written
        // as "<no value>", since missing data is not an error here.
        if (n.pipe->decl.empty()) {
          At(n);
          out_ += v.IsNil() ? "<no value>" : v.Print();
        }
        return Flow::kNormal;
      }
      case NodeType::kIf:
      case NodeType::kWith: {
        // Taken before the header runs, so the cut below removes the variables of the header along
        // with those of the body, as Control does when parsing.
        size_t mark = vars_.size();
        Value v = EvalPipeline(dot, *n.pipe);
        Flow f = Flow::kNormal;
        if (IsTrue(v)) {
          // A with makes the tested value the dot of its body; the else part keeps the old dot.
          f = Walk(n.type == NodeType::kWith ? v : dot, *n.list);
        } else if (n.else_list) {
          f = Walk(dot, *n.else_list);
        }
        vars_.resize(mark);
        return f;
      }
      case NodeType::kRange:
        return WalkRange(dot, n);
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      default:
        return Flow::kNormal;
    }
  }

  Flow WalkRange(const Value& dot, const Node& r) {
    At(r);
    size_t outer = vars_.size();
    Value v = EvalPipeline(dot, *r.pipe);
    // Two marks are needed: the body is cut back to this one after each pass, which keeps the loop
    // variables, and outer removes those as well at the end.
    size_t mark = vars_.size();
    const auto& decl = r.pipe->decl;
    // Runs the body once. With a single variable it receives the element, and with two the first
    // receives the index.
    auto one = [&](const Value& index, const Value& elem) {
      if (!decl.empty()) {
        if (r.pipe->is_assign) {
          SetVar(decl[0], decl.size() > 1 ? index : elem);
          if (decl.size() > 1) SetVar(decl[1], elem);
        } else {
          // EvalPipeline has just pushed the declared names, so they are the top entries below
          // mark, the element last and the index before it. They are overwritten in place instead
          // of being pushed again for each pass.
          vars_[mark - 1].second = elem;
          if (decl.size() > 1) vars_[mark - 2].second = index;
        }
      }
      Flow f = Walk(elem, *r.list);
      vars_.resize(mark);
      return f;
    };
    // Stays false for nil, an empty list and a count of zero or less, and these select the else
    // part.
    bool ran = false;
    if (const Value::List* list = v.AsList()) {
      // v is this walk's own copy, so the body cannot change the list under the loop.
      for (size_t k = 0; k < list->size(); ++k) {
        ran = true;
        if (one(Value(static_cast<std::int64_t>(k)), (*list)[k]) == Flow::kBreak) break;
      }
    } else if (const std::int64_t* count = v.AsInt()) {
      for (std::int64_t k = 0; k < *count; ++k) {
        ran = true;
        if (one(Value(k), Value(k)) == Flow::kBreak) break;
      }
    } else if (!v.IsNil()) {
      // Of the values that are not nil only lists and integers can be ranged over; strings and
      // objects end up here.
      Errorf("range can't iterate over " + v.Print());
    }
    if (!ran && r.else_list) Walk(dot, *r.else_list);
    vars_.resize(outer);
    return Flow::kNormal;
  }

  void SetVar(const std::string& name, const Value& v) {
    // Searches from the newest entry, so an inner variable hides an outer one of the same name,
    // and an assignment changes the one that is visible.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        it->second = v;
        return;
      }
    }
    Errorf("undefined variable: " + name);
  }
  const Value& VarValue(const std::string& name) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    Errorf("undefined variable: " + name);
  }

  // Runs the commands from left to right, handing each result to the next as its final argument.
  // The last result is then stored in the declared variables and also returned, which is what if,
  // with and range test.
  Value EvalPipeline(const Value& dot, const Node& pipe) {
    At(pipe);
    Final value;
    for (const auto& cmd : pipe.items) value = EvalCommand(dot, *cmd, value);
    Value result = value.value_or(Value());
    for (const auto& name : pipe.decl) {
      if (pipe.is_assign) {
        SetVar(name, result);
      } else {
        // The entry stays on the stack until the enclosing block cuts it back, so later actions in
        // that block can read it.
        vars_.emplace_back(name, result);
      }
    }
    return result;
  }

  // Constants, the dot, plain variables and parenthesized pipelines take no arguments, neither
  // written nor piped: both {{1 2}} and {{1 | 2}} fail here.
  void NotAFunction(const Node& cmd, const Final& final) {
    if (cmd.items.size() > 1 || final)
      Errorf("can't give argument to non-function " + cmd.items[0]->String());
  }

  // final is the result of the previous command in the pipeline and is empty for the first one.
  // The first operand decides how the command is evaluated, and node types that may have to deal
  // with arguments also get the whole command.
  Value EvalCommand(const Value& dot, const Node& cmd, const Final& final) {
    const Node& first = *cmd.items[0];
    switch (first.type) {
      case NodeType::kField:
        return EvalFieldNode(dot, first, &cmd, final);
      case NodeType::kChain:
        return EvalChainNode(dot, first, &cmd, final);
      case NodeType::kIdentifier:
        return EvalFunction(dot, first, &cmd, final);
      case NodeType::kPipe:
        NotAFunction(cmd, final);
        return EvalPipeline(dot, first);
      case NodeType::kVariable:
        return EvalVariableNode(dot, first, &cmd, final);
      default:
        break;
    }
    At(first);
    NotAFunction(cmd, final);
    switch (first.type) {
      case NodeType::kBool:
      case NodeType::kNumber:
      case NodeType::kString:
        return first.constant;
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        Errorf("nil is not a command");
      default:
        Errorf("can't evaluate command " + gofmt::Quote(first.String()));
    }
  }

  // cmd is null when a node is evaluated as an argument itself, where it cannot have arguments of
  // its own.
  bool HasArgs(const Node* cmd, const Final& final) const { return (cmd && cmd->items.size() > 1) || final; }

  Value EvalFieldNode(const Value& dot, const Node& field, const Node* cmd, const Final& final) {
    At(field);
    return EvalFieldChain(dot, field, field.idents, 0, cmd, final);
  }

  Value EvalVariableNode(const Value& /*dot*/, const Node& var, const Node* cmd, const Final& final) {
    At(var);
    // The reference points into vars_, so nothing may push a variable while it is in use;
    // EvalFieldChain just reads fields.
    const Value& v = VarValue(var.idents[0]);
    if (var.idents.size() == 1) {
      if (cmd) NotAFunction(*cmd, final);
      return v;
    }
    return EvalFieldChain(v, var, var.idents, 1, cmd, final);
  }

  Value EvalChainNode(const Value& dot, const Node& chain, const Node* cmd, const Final& final) {
    At(chain);
    if (chain.base->type == NodeType::kNil) Errorf("indirection through explicit nil in " + chain.String());
    Value base = EvalArg(dot, *chain.base);
    return EvalFieldChain(base, chain, chain.idents, 0, cmd, final);
  }

  Value EvalFieldChain(const Value& receiver, const Node& node, const std::vector<std::string>& idents,
                       size_t from, const Node* cmd, const Final& final) {
    if (from >= idents.size()) return receiver;
    const bool has_args = HasArgs(cmd, final);
    // Arguments belong to the last name of the chain. For ".a.b 1" a is read as a plain field, and
    // b is refused for having an argument.
    Value cur = EvalField(idents[from], node, from + 1 == idents.size() && has_args, receiver);
    for (size_t k = from + 1; k < idents.size(); ++k) {
      Value next = EvalField(idents[k], node, k + 1 == idents.size() && has_args, cur);
      cur = std::move(next);
    }
    return cur;
  }

  Value EvalField(const std::string& name, const Node& node, bool has_args, const Value& receiver) {
    At(node);
    // A field of nil is nil again, so ".a.b" gives no error when a is nil and an action prints
    // "<no value>" for it.
    if (receiver.IsNil()) return Value();
    if (const Object* o = receiver.AsObject()) {
      std::optional<Value> v = o->Field(name);
      // A field the object does not know is an error, in contrast to the index function, which
      // turns it into nil.
      if (!v) Errorf("can't evaluate field " + name + " in type " + o->TypeName());
      if (has_args) Errorf(name + " has arguments but cannot be invoked as function");
      return std::move(*v);
    }
    Errorf("can't evaluate field " + name + " in type " + receiver.TypeName());
  }

  Value EvalArg(const Value& dot, const Node& n) {
    At(n);
    switch (n.type) {
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        return Value();
      case NodeType::kField:
        return EvalFieldNode(dot, n, nullptr, std::nullopt);
      case NodeType::kVariable:
        return EvalVariableNode(dot, n, nullptr, std::nullopt);
      case NodeType::kPipe:
        return EvalPipeline(dot, n);
      case NodeType::kIdentifier:
        return EvalFunction(dot, n, nullptr, std::nullopt);
      case NodeType::kChain:
        return EvalChainNode(dot, n, nullptr, std::nullopt);
      case NodeType::kBool:
      case NodeType::kNumber:
      case NodeType::kString:
        return n.constant;
      default:
        Errorf("can't handle " + n.String() + " for arg");
    }
  }

  [[noreturn]] void WrongArgs(const std::string& name, size_t want, size_t got, bool at_least) {
    Errorf(gofmt::Sprintf("wrong number of args for %s: want %s%d got %d", name, at_least ? "at least " : "",
                          want, got));
  }

  // Calls a custom function or a built-in one. A piped value counts as the last argument: for "x |
  // printf "%d"" the arguments are "%d" and x.
  Value EvalFunction(const Value& dot, const Node& ident, const Node* cmd, const Final& final) {
    At(ident);
    const std::string& name = ident.text;
    // The argument nodes follow the identifier in the command.
    const std::size_t nodes = cmd ? cmd->items.size() - 1 : 0;
    auto arg_node = [cmd](std::size_t k) -> const Node& { return *cmd->items[k + 1]; };
    size_t argc = nodes + (final ? 1 : 0);
    const Node& context = cmd ? *cmd : ident;

    const int builtin = ident.func ? -1 : ident.builtin;
    if (!ident.func && builtin < 0) Errorf(gofmt::Quote(name) + " is not a defined function");
    if (builtin >= 0) CheckArity(builtin, argc);
    if (builtin == kAnd || builtin == kOr) {
      if (argc < 1) WrongArgs(name, 1, argc, true);
      // Short-circuit: arguments after the deciding one are not evaluated.
      Value v;
      for (size_t k = 0; k < argc; ++k) {
        v = k < nodes ? EvalArg(dot, arg_node(k)) : *final;
        // Returns the deciding argument itself and not a boolean: and 0 5 gives 0, or 0 5 gives 5.
        // If none decides, the last argument is the result, so and 1 5 gives 5.
        if (IsTrue(v) != (builtin == kAnd)) return v;
      }
      return v;
    }
    // Most calls have a few arguments; those stay off the heap.
    Value few[4];
    std::vector<Value> many;
    std::span<Value> args;
    // Up to four arguments use the array and five or more the vector; args covers whichever was
    // chosen, so the code below need not know.
    if (argc <= std::size(few)) {
      args = std::span<Value>(few, argc);
    } else {
      many.resize(argc);
      args = std::span<Value>(many);
    }
    for (std::size_t k = 0; k < nodes; ++k) args[k] = EvalArg(dot, arg_node(k));
    if (final) args[nodes] = *final;

    Expected<Value> result;
    if (ident.func) {
      result = (*ident.func)(args);
    } else {
      result = CallBuiltin(builtin, name, args);
    }
    if (!result) {
      // Evaluating the arguments has moved the error position, so it is set back to the whole
      // call.
      At(context);
      Errorf("error calling " + name + ": " + result.error().message(), result.error());
    }
    return std::move(*result);
  }

  // The argument counts of the built-in functions are checked before any argument is evaluated.
  void CheckArity(int builtin, size_t argc) {
    auto name = [builtin] { return std::string(kBuiltinNames[builtin]); };
    switch (builtin) {
      case kNot:
      case kLen:
        if (argc != 1) WrongArgs(name(), 1, argc, false);
        break;
      case kNe:
      case kLt:
      case kLe:
      case kGt:
      case kGe:
        if (argc != 2) WrongArgs(name(), 2, argc, false);
        break;
      case kAnd:
      case kOr:
      case kIndex:
      case kEq:
      case kPrintf:
        if (argc < 1) WrongArgs(name(), 1, argc, true);
        break;
      // print and println accept any number of arguments, including none.
      default:
        break;
    }
  }

  // Expects the argument count to have been checked by CheckArity, since most branches index args
  // directly. and and or do not get here, as EvalFunction answers them itself.
  Expected<Value> CallBuiltin(int builtin, const std::string& name, std::span<const Value> args) {
    if (builtin == kNot) {
      return Value(!IsTrue(args[0]));
    }
    if (builtin == kLen) {
      const Value& v = args[0];
      // The length of a string is its number of bytes, so an é counts as 2.
      if (auto* s = v.AsString()) return Value(static_cast<std::int64_t>(s->size()));
      if (auto* l = v.AsList()) return Value(static_cast<std::int64_t>(l->size()));
      if (v.IsNil()) return std::unexpected(Error("len of nil pointer"));
      return std::unexpected(Error("len of type " + v.TypeName()));
    }
    if (builtin == kIndex) {
      if (args.empty()) WrongArgs(name, 1, 0, true);
      Value item = args[0];
      if (item.IsNil()) return std::unexpected(Error("index of untyped nil"));
      // Each further argument goes one level deeper: index x 1 2 takes element 1 of x and then
      // element 2 of that. Without further arguments the item itself is returned.
      for (size_t k = 1; k < args.size(); ++k) {
        const Value& idx = args[k];
        if (const Object* o = item.AsObject(); o && idx.AsString()) {
          item = o->Field(*idx.AsString()).value_or(Value());
          continue;
        }
        size_t len = 0;
        if (auto* l = item.AsList()) {
          len = l->size();
        } else if (auto* s = item.AsString()) {
          len = s->size();
        } else {
          return std::unexpected(Error("can't index item of type " + item.TypeName()));
        }
        if (idx.IsNil()) return std::unexpected(Error("cannot index slice/array with nil"));
        if (!idx.AsInt())
          return std::unexpected(Error("cannot index slice/array with type " + idx.TypeName()));
        std::int64_t i = *idx.AsInt();
        // The sign is tested before the cast, as a negative index would turn into a huge unsigned
        // one. An index equal to the length is already out of range.
        if (i < 0 || static_cast<size_t>(i) >= len) {
          return std::unexpected(Error(gofmt::Sprintf("index out of range: %d", i)));
        }
        if (auto* l = item.AsList()) {
          // The element lives inside the list that item holds, so it is copied out first;
          // assigning it directly could destroy the list while it is being read.
          Value next = (*l)[i];
          item = std::move(next);
        } else {
          // Indexing a string gives the byte as an integer, so index "abc" 1 is 98. The cast to
          // unsigned keeps bytes from 0x80 up from becoming negative.
          item = Value(static_cast<std::int64_t>(static_cast<unsigned char>((*item.AsString())[i])));
        }
      }
      return item;
    }
    if (builtin == kEq) {
      if (args.empty()) WrongArgs(name, 1, 0, true);
      auto r = Eq(args[0], std::span<const Value>(args).subspan(1));
      if (!r) return std::unexpected(r.error());
      return Value(*r);
    }
    if (builtin == kNe) {
      auto r = Eq(args[0], std::span<const Value>(args).subspan(1));
      if (!r) return std::unexpected(r.error());
      return Value(!*r);
    }
    if (builtin == kLt || builtin == kGe) {
      auto r = Lt(args[0], args[1]);
      if (!r) return std::unexpected(r.error());
      // ge is the negation of lt: for 3 and 3 lt is false, so ge is true.
      return Value(builtin == kLt ? *r : !*r);
    }
    if (builtin == kLe || builtin == kGt) {
      auto r = Lt(args[0], args[1]);
      if (!r) return std::unexpected(r.error());
      bool le = *r;
      // le means less or equal, and Eq is asked only if Lt did not settle it. gt is the negation
      // of that, so for 3 and 3 le is true and gt is false.
      if (!le) {
        auto e = Eq(args[0], std::span<const Value>(args).subspan(1));
        if (!e) return std::unexpected(e.error());
        le = *e;
      }
      return Value(builtin == kLe ? le : !le);
    }
    if (builtin == kPrint) return Value(gofmt::FormatSprint(ToArgs(args)));
    if (builtin == kPrintln) return Value(gofmt::FormatSprintln(ToArgs(args)));
    if (builtin == kPrintf) {
      if (args.empty()) WrongArgs(name, 1, 0, true);
      if (!args[0].AsString()) {
        return std::unexpected(Error("wrong type for value; expected string; got " + args[0].TypeName()));
      }
      // The format string is split off, leaving the values that its verbs refer to.
      auto rest = ToArgs(std::span<const Value>(args).subspan(1));
      return Value(gofmt::Format(*args[0].AsString(), rest));
    }
    Errorf(gofmt::Quote(name) + " is not a defined function");
  }

  const Template::Impl& t_;
  std::string& out_;
  std::vector<std::pair<std::string, Value>> vars_;
  const Node* at_ = nullptr;
};

}  // namespace

Expected<Template> Parse(std::string_view text, const FuncMap& funcs, std::string_view name) {
  // Built in its final place on the heap, so the pointers from nodes into funcs stay valid when
  // the Template is moved.
  auto impl = std::make_shared<Template::Impl>();
  impl->name = std::string(name);
  impl->text = std::string(text);
  // Copied before parsing, because the nodes will point into this copy; the caller's map may go
  // away afterwards.
  impl->funcs = funcs;
  try {
    impl->root = Parser(impl->text, impl->funcs, name).Run();
  } catch (const Failure& f) {
    return std::unexpected(f.error);
  }
  return Template(std::move(impl));
}

// Appends to out without clearing it. On failure the text written before the error stays there, so
// a caller that wants all or nothing has to discard it.
Status Execute(const Template& t, const Value& dot, std::string& out) {
  try {
    Executor(t.impl(), out).Run(dot);
  } catch (const Failure& f) {
    return std::unexpected(f.error);
  }
  return {};
}

}  // namespace kivo::tmpl
