/*
 * Turns a JSON tree into text with a recursive walk that appends to one string and hands the first
 * error back up through the levels. Raw JSON rides along as a binary node: to_json compacts its
 * text, RawNode keeps the bytes and Write copies them out unquoted. Marshal reports a failure in
 * its return value, while to_json throws, so code that builds a tree and then marshals it has to
 * handle both.
 */
#include "pavo/rawjson.h"

#include "platform/json/encode.h"
#include "platform/json/json.h"

namespace kivo::pavo {
using errors::Fail;

namespace {
constexpr std::uint64_t kRawSubtype = json::kRawJsonSubtype;

Status Write(const nlohmann::ordered_json& v, std::string& out) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return {};
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case T::number_integer:
      out += std::to_string(v.get<int64_t>());
      return {};
    case T::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return {};
    case T::number_float: {
      auto n = json::FormatNumber(v.get<double>());
      if (!n) return Fail(n.error());
      out += *n;
      return {};
    }
    case T::string:
      out += json::QuoteString(v.get_ref<const std::string&>(), json::EncodeOptions{.escape_html = false});
      return {};
    case T::binary: {
      const auto& b = v.get_binary();
      // Bytes go out without quotes or any check, so a node made by RawNode must hold one whole
      // JSON value or the surrounding text breaks.
      out.append(b.begin(), b.end());
      return {};
    }
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (auto st = Write(e, out); !st) return st;
      }
      out += ']';
      return {};
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += json::QuoteString(it.key(), json::EncodeOptions{.escape_html = false});
        out += ':';
        if (auto st = Write(it.value(), out); !st) return st;
      }
      out += '}';
      return {};
    }
  }
  return {};
}
}  // namespace

nlohmann::ordered_json RawNode(std::string text) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawSubtype);
}

Expected<std::string> Marshal(const nlohmann::ordered_json& value) {
  std::string out;
  if (auto st = Write(value, out); !st) return std::unexpected(st.error());
  return out;
}

void to_json(nlohmann::ordered_json& j, const RawJson& r) {
  auto c = json::Compact(r.text);
  if (!c)
    throw std::invalid_argument("json: error calling MarshalJSON for type json.RawMessage: " +
                                c.error().message());
  j = RawNode(std::move(*c));
}

// A parsed nlohmann::json keeps object keys sorted, so {"b":1, "a":2} comes back as {"a":2,"b":1}.
void from_json(const nlohmann::json& j, RawJson& r) { r.text = j.dump(); }

}  // namespace kivo::pavo
