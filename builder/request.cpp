// The request of an operation command from its value trees, its argument and its input.
#include <algorithm>

#include "builder/options.h"
#include "pkg/utils/casing.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/kinds.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/encode.h"
#include "platform/json/json.h"

namespace kivo::builder {

namespace {

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::string QuotedList(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(gofmt::Quote(args[i]));
  }
  out.push_back(']');
  return out;
}

// A name inside a quoted part header: a quote, CR or LF would end the name or the header line
// and let a file name add headers or parts of its own, so they are percent-encoded as browsers
// encode form names; a backslash is doubled.
std::string quoteEscaper(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The media type of a part's data, as the MIME sniffing standard decides it for the signatures
// that part data meets in practice.
std::string Sniff(std::string_view data) {
  std::string_view head = data.substr(0, 512);
  auto starts = [&](std::string_view sig) { return head.starts_with(sig); };
  if (starts("%PDF-")) return "application/pdf";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("PK\x03\x04")) return "application/zip";
  if (starts("\x1f\x8b\x08")) return "application/x-gzip";
  std::size_t ws = head.find_first_not_of("\t\n\x0c\r ");
  std::string_view text = ws == std::string_view::npos ? std::string_view() : head.substr(ws);
  auto ci_starts = [&](std::string_view sig) {
    if (text.size() < sig.size()) return false;
    for (std::size_t i = 0; i < sig.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(text[i])) != sig[i]) return false;
    }
    return true;
  };
  for (std::string_view tag :
       {"<!doctype html", "<html", "<head", "<body", "<script", "<div", "<p", "<table"}) {
    if (ci_starts(tag) && text.size() > tag.size() && (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (unsigned char c : head) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f))
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

std::string Boundary() {
  unsigned char bytes[30];
  crypto::SystemRandom(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace

Expected<std::string> CommandOptions::Path(const std::vector<std::string>& args) const {
  std::size_t expected = path->argument ? 1 : 0;
  if (args.size() != expected) {
    return errors::Fail(
        gofmt::Sprintf("expected %d arguments, got %d: %s", expected, args.size(), QuotedList(args)));
  }
  if (pathTemplate.find('{') == std::string::npos) return pathTemplate;
  std::string out;
  bool first = true;
  for (std::string_view seg : Segments(pathTemplate)) {
    if (!first) out.push_back('/');
    first = false;
    // The value stands in for the variable alone: the text around it ("{Sid}.json") stays.
    std::size_t copied = 0;
    for (const utils::PathVariable& v : utils::SegmentVariables(seg)) {
      out += seg.substr(copied, v.begin - copied);
      copied = v.end;
      const std::string var(v.name);
      std::string value;
      if (path->argument && path->argument->variableName == var) {
        value = args[0];
      } else if (auto val = path->traverse({var}); val && !(*val)->is_null()) {
        value = PlainText(**val);
      }
      // An empty value would turn a resource path into its collection's path (a DELETE of
      // "/spaces/" instead of one space), so it is refused.
      if (value.empty()) return errors::Fail(gofmt::Sprintf("no value given for the path variable %q", var));
      out += value;
    }
    out += seg.substr(copied);
  }
  return out;
}

std::vector<std::string> CommandOptions::pathValues() const {
  std::vector<std::string> out;
  if (std::count(pathTemplate.begin(), pathTemplate.end(), '{') < 2) return out;
  const std::vector<std::string> vars = utils::FindPathVariablesFromPath(pathTemplate);
  for (std::size_t i = 0; i + 1 < vars.size(); ++i) {
    auto v = path->traverse({vars[i]});
    if (v && !(*v)->is_null()) out.push_back(PlainText(**v));
  }
  return out;
}

url::Values CommandOptions::Query() const {
  url::Values out;
  if (!query || !query->hasX || !query->x.is_object()) return out;
  for (auto it = query->x.begin(); it != query->x.end(); ++it) {
    if (it->is_array()) {
      std::string joined;
      bool first = true;
      for (const auto& e : *it) {
        if (!first) joined += ",";
        first = false;
        joined += PlainText(e);
      }
      out.Add(it.key(), joined);
    } else {
      out.Add(it.key(), PlainText(*it));
    }
  }
  return out;
}

Expected<CommandOptions::Source> CommandOptions::ConsumeFileOrStdin(std::istream* input) {
  if (!body) return Source{};
  auto file = body->consumeFileValue();
  if (file && input) {
    return errors::Fail(Error::Wrap("invalid argument: cannot handle input from both stdin and file",
                                    Error::Kind("invalid argument", std::string(errors::kInvalidArgument))));
  }
  if (file) return Source{FileBody(file), resumable};
  if (input) {
    if (resumable)
      return errors::Fail(
          "input from stdin is not supported for resumable uploads, use regular files instead");
    return Source{StreamBody(*input), false};
  }
  return Source{nullptr, resumable};
}

Expected<CommandOptions::BodyResult> CommandOptions::Body(std::istream* input) {
  if (!body) return BodyResult{};
  if (baseContentType == kFormContentType) {
    // A file or the input is the form as it is to be sent; else the flags make it.
    auto source = ConsumeFileOrStdin(input);
    if (!source) return std::unexpected(source.error());
    if (source->reader) {
      if (body->isSet) return errors::Fail("cannot merge key-values with file content");
      return BodyResult{source->reader, baseContentType};
    }
    auto form = body->Form(formEncoding);
    if (!form) return std::unexpected(form.error());
    return BodyResult{StringBody(std::move(*form)), baseContentType};
  }
  if (baseContentType == "multipart/form-data") {
    auto m = body->Multipart();
    if (!m) return std::unexpected(m.error());
    if (m->second.empty()) return BodyResult{};
    return BodyResult{StringBody(std::move(m->first)), m->second};
  }
  auto source = ConsumeFileOrStdin(input);
  if (!source) return std::unexpected(source.error());
  const std::string& ct = baseContentType;
  if (ct == "text/csv" || ct == "text/plain" || ct == "application/octet-stream" ||
      ct == "application/vnd.kivo.mirra.app") {
    return BodyResult{source->reader, ct};
  }
  if (ct == "application/json") {
    auto j = body->JSON(source->reader.get());
    if (!j) return std::unexpected(j.error());
    return BodyResult{StringBody(std::move(*j)), "application/json"};
  }
  return errors::Fail(gofmt::Sprintf("unsupported content-type %s", ct));
}

Expected<std::string> optionSet::JSON(BodyReader* source) {
  if (!isSet && !source) return std::string("{}");
  nlohmann::json from;
  bool have_source = false;
  if (source) {
    auto bytes = ReadBody(*source);
    if (!bytes) return std::unexpected(bytes.error());
    // Numbers keep the text they were written with; text that is not valid JSON, invalid
    // UTF-8 included, is refused.
    if (auto s = json::Check(*bytes); !s) return std::unexpected(s.error());
    // A lone surrogate escape stands for no character: decoded, it would reach the server as
    // U+FFFD, a text the user never wrote.
    if (!gofmt::ValidUTF8(*bytes) || json::HasLoneSurrogate(*bytes))
      return errors::Fail("the request body is not valid UTF-8 JSON");
    auto exact = ExactJSON(*bytes);
    if (!exact) return std::unexpected(exact.error());
    from = std::move(*exact);
    have_source = true;
  }
  nlohmann::json out;
  if (isSet) {
    if (!have_source || from.is_null()) {
      out = x;
    } else if (x.is_object()) {
      if (!from.is_object()) return errors::Fail("cannot merge key-values with file content");
      out = from;
      for (auto it = x.begin(); it != x.end(); ++it) out[it.key()] = it.value();
    } else if (x.is_array()) {
      if (!from.is_array()) return errors::Fail("cannot merge key-values with file content");
      out = x;
      for (auto& e : from) out.push_back(e);
    } else {
      out = x;
    }
  } else {
    out = from;
  }
  return json::Marshal(out);
}

Expected<std::pair<std::string, std::string>> optionSet::Multipart() {
  if (!hasX) return std::pair<std::string, std::string>{};
  if (!x.is_object()) return errors::Fail("could not build multipart body, malformed input");
  std::string boundary = Boundary();
  std::string out;
  std::vector<std::string> keys;
  for (auto it = x.begin(); it != x.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  // A part without a content type is a plain form field.
  auto part = [&](const std::string& name, const std::string* filename, const std::string& data,
                  std::string_view content_type) {
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + quoteEscaper(name) + "\"";
    if (filename) out += "; filename=\"" + quoteEscaper(*filename) + "\"";
    out += "\r\n";
    if (!content_type.empty()) out += "Content-Type: " + std::string(content_type) + "\r\n";
    out += "\r\n" + data + "\r\n";
  };
  for (const auto& key : keys) {
    const nlohmann::json& v = x[key];
    if (IsFileValue(v)) {
      const auto& bytes = v.get_binary();
      auto& file = files[bytes[0] | (static_cast<std::size_t>(bytes[1]) << 8)];
      auto data = file->ReadAll();
      if (!data) return std::unexpected(data.error());
      part(key, &file->name, *data, Sniff(*data));
    } else if (v.is_object() || v.is_array()) {
      auto data = json::Marshal(v);
      if (!data) return std::unexpected(data.error());
      // Sniffed, JSON reads as text/plain; a server that parses parts by their type would then
      // take the object for a string.
      part(key, nullptr, *data, jsonParts ? std::string("application/json") : Sniff(*data));
    } else if (!v.is_null()) {
      part(key, nullptr, PlainText(v), {});
    }
  }
  out += "--" + boundary + "--\r\n";
  return std::pair<std::string, std::string>{std::move(out), "multipart/form-data; boundary=" + boundary};
}

namespace {

// Writes the pairs of a form body: each name and value percent-encoded, "&" between pairs.
class FormWriter {
 public:
  explicit FormWriter(optionSet& set) : set_(set) {}

  Status Property(const std::string& name, const nlohmann::json& v, std::string_view style, bool explode) {
    if (style == "deepObject") return Deep(name, v);
    if (v.is_array()) {
      if (explode && style == "form") {
        for (const auto& e : v) {
          if (auto st = Pair(name, e); !st) return st;
        }
        return {};
      }
      // The separator stands as it is between the encoded elements, so that one holding it
      // stays one.
      const char* sep = style == "spaceDelimited" ? "%20" : style == "pipeDelimited" ? "|" : ",";
      std::string joined;
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto text = Text(v[i]);
        if (!text) return std::unexpected(text.error());
        if (i > 0) joined += sep;
        joined += url::QueryEscape(*text);
      }
      Encoded(name, joined);
      return {};
    }
    if (v.is_object() && !IsFileValue(v)) {
      if (explode) {
        // Exploded, an object's members stand as pairs of their own.
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (auto st = Pair(it.key(), *it); !st) return st;
        }
        return {};
      }
      std::string joined;
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto text = Text(*it);
        if (!text) return std::unexpected(text.error());
        if (!first) joined += ',';
        first = false;
        joined += url::QueryEscape(it.key()) + "," + url::QueryEscape(*text);
      }
      Encoded(name, joined);
      return {};
    }
    return Pair(name, v);
  }

  std::string Take() { return std::move(out_); }

 private:
  // name[key][0]=value: every member and element below the property has its own pair.
  Status Deep(const std::string& name, const nlohmann::json& v) {
    if (v.is_object() && !IsFileValue(v)) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (auto st = Deep(name + "[" + it.key() + "]", *it); !st) return st;
      }
      return {};
    }
    if (v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (auto st = Deep(name + "[" + std::to_string(i) + "]", v[i]); !st) return st;
      }
      return {};
    }
    return Pair(name, v);
  }

  Status Pair(const std::string& name, const nlohmann::json& v) {
    auto text = Text(v);
    if (!text) return std::unexpected(text.error());
    Raw(name, *text);
    return {};
  }

  void Raw(std::string_view name, std::string_view value) { Encoded(name, url::QueryEscape(value)); }
  void Encoded(std::string_view name, std::string_view value) {
    if (!out_.empty()) out_ += '&';
    out_ += url::QueryEscape(name);
    out_ += '=';
    out_ += value;
  }

  // A value as a form holds it: texts and numbers as they are, null as nothing, a file's
  // bytes, and a list or object below where the style reaches as its JSON text.
  Expected<std::string> Text(const nlohmann::json& v) {
    if (v.is_null()) return std::string();
    if (IsFileValue(v)) {
      const auto& bytes = v.get_binary();
      return set_.files[bytes[0] | (static_cast<std::size_t>(bytes[1]) << 8)]->ReadAll();
    }
    if (v.is_object() || v.is_array()) return json::Marshal(v);
    return PlainText(v);
  }

  optionSet& set_;
  std::string out_;
};

}  // namespace

Expected<std::string> optionSet::Form(cmd::Strings encoding) {
  if (!hasX || x.is_null()) return std::string();
  FormWriter w(*this);
  // A body that is not an object has no property names to write it under.
  if (!x.is_object()) return errors::Fail("could not build form body, malformed input");
  for (auto it = x.begin(); it != x.end(); ++it) {
    std::string_view style = "form";
    bool explode = true;
    for (std::string_view e : encoding) {
      const std::size_t a = e.find(' ');
      const std::size_t b = a == std::string_view::npos ? a : e.find(' ', a + 1);
      if (b == std::string_view::npos || e.substr(b + 1) != it.key()) continue;
      style = e.substr(0, a);
      explode = e.substr(a + 1, b - a - 1) == "1";
    }
    if (auto st = w.Property(it.key(), *it, style, explode); !st) return std::unexpected(st.error());
  }
  return w.Take();
}

}  // namespace kivo::builder
