/*
 * Fetches one entity of an app and prints the JSON the engine holds for it. Lookup turns the kind
 * word into a typed handle inside a variant, whose empty alternative stands for an unknown kind as
 * well as for an entity the engine does not have. std::visit then makes the raw call that fits the
 * handle and skips the empty alternative, which leaves the text empty. Both print functions report
 * empty text as "no such entity" and write only after that check.
 */
#include "internal/printer/entities.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "internal/printer/printer.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::printer {

namespace {

using Entity = std::variant<std::monostate, pavo::GenericObject, pavo::GenericMeasure, pavo::GenericDimension,
                            pavo::GenericBookmark, pavo::GenericVariable>;

// Separates two outcomes that callers treat differently: a failed call is an error carrying the
// kind and ID, while a missing entity is a success holding the empty alternative.
template <typename H>
Expected<Entity> Found(Expected<H> handle, const std::string& kind, const std::string& id) {
  if (!handle) {
    return std::unexpected(gofmt::Errorf("could not retrieve %s by ID '%s': %w", kind, id, handle.error()));
  }
  // A handle number of 0 is the engine's "no such entity", whatever else the answer says; such
  // a handle is never called.
  if (!handle->Exists()) return Entity{};
  return Entity{std::move(*handle)};
}

Expected<Entity> Lookup(const context::Context& ctx, const pavo::Doc& app, const std::string& kind,
                        const std::string& id) {
  if (kind == "object") return Found(app.GetObject(ctx, id), kind, id);
  if (kind == "measure") return Found(app.GetMeasure(ctx, id), kind, id);
  if (kind == "dimension") return Found(app.GetDimension(ctx, id), kind, id);
  if (kind == "bookmark") return Found(app.GetBookmark(ctx, id), kind, id);
  if (kind == "variable") return Found(app.GetVariableByName(ctx, id), kind, id);
  // An unknown kind makes no engine call and ends in the caller's "no ... by ID" message.
  return Entity{};
}

// Encoded records escape <, > and & (and U+2028, U+2029) in their strings as the JSON output
// of records does everywhere. In compact JSON those characters occur inside strings only, so
// they can be replaced in the text.
std::string EscapeHTML(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // The two characters are the UTF-8 bytes E2 80 A8 and E2 80 A9, so the third byte alone
      // tells them apart. A sequence cut off at the end of the text fails the length test above
      // and is copied byte by byte.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips two bytes; the loop's own step passes the third.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The raw text read back into Record and encoded again; nothing when it does not read.
template <typename Record>
std::optional<Expected<std::string>> Minimal(const std::string& raw) {
  Record record;
  try {
    // Parsing and conversion both throw on bad input, so one handler covers malformed JSON and
    // members of the wrong type.
    record = nlohmann::json::parse(raw).get<Record>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The two layers of the result differ: an empty optional means the text did not fit Record, an
  // error inside it means the record could not be encoded. The caller reports the first as a
  // missing entity and the second as a marshalling failure.
  auto text = pavo::MarshalRecord(record);
  if (!text) return text;
  return EscapeHTML(*text);
}

}  // namespace

Status PrintGenericEntityProperties(const context::Context& ctx, const pavo::Doc& app, const std::string& id,
                                    const std::string& kind, bool minimum, bool full,
                                    const log::PrintMode& mode) {
  auto entity = Lookup(ctx, app, kind, id);
  if (!entity) return std::unexpected(entity.error());
  // full has an effect on objects only; for the other kinds it is ignored.
  const bool tree = full && kind == "object";
  // Starts as an empty success, so each early return in the visitor leads to the "no ... by ID"
  // error below.
  Expected<std::string> text = std::string();
  std::visit(
      [&](const auto& handle) {
        using H = std::decay_t<decltype(handle)>;
        if constexpr (!std::is_same_v<H, std::monostate>) {
          Expected<pavo::RawJson> raw = pavo::RawJson();
          // The compile-time test keeps the tree call out of the code generated for the other
          // handle types.
          if constexpr (std::is_same_v<H, pavo::GenericObject>) {
            raw = tree ? handle.GetFullPropertyTreeRaw(ctx) : handle.GetPropertiesRaw(ctx);
          } else {
            raw = handle.GetPropertiesRaw(ctx);
          }
          // A refused call reads as no properties at all.
          if (!raw || raw->empty()) return;
          if (!minimum) {
            // Without minimum the engine's text is passed on without going through a typed record,
            // so members the record does not declare are kept.
            text = raw->text;
            return;
          }
          std::optional<Expected<std::string>> small;
          if constexpr (std::is_same_v<H, pavo::GenericObject>) {
            // The record type has to follow the same tree flag as the call above, because a
            // property tree and plain properties are read into different records.
            small = tree ? Minimal<pavo::GenericObjectEntry>(raw->text)
                         : Minimal<pavo::GenericObjectProperties>(raw->text);
          } else {
            small = Minimal<typename H::PropertyRecord>(raw->text);
          }
          if (small) text = std::move(*small);
        }
      },
      *entity);
  // Must come before the emptiness test, which dereferences text and needs it to hold a value.
  if (!text) {
    std::string_view format = tree               ? "could not marshal full property tree %s by ID '%s': %w"
                              : kind == "object" ? "could not marshal full properties %s by ID '%s': %w"
                                                 : "could not marshal properties %s by ID '%s': %w";
    return std::unexpected(gofmt::Errorf(format, kind, id, text.error()));
  }
  if (text->empty()) return errors::Fail(gofmt::Sprintf("no %s by ID '%s'", kind, id));
  PrintAsJSON(mode.Stdout(), log::RawJSON{*text});
  return {};
}

Status PrintGenericEntityLayout(const context::Context& ctx, const pavo::Doc& app, const std::string& id,
                                const std::string& kind, const log::PrintMode& mode) {
  auto entity = Lookup(ctx, app, kind, id);
  if (!entity) return std::unexpected(entity.error());
  std::string text;
  std::visit(
      [&](const auto& handle) {
        using H = std::decay_t<decltype(handle)>;
        if constexpr (!std::is_same_v<H, std::monostate>) {
          // A refused layout call leaves the text empty, so it is reported like a missing entity
          // and the engine's own error is not passed on.
          if (auto raw = handle.GetLayoutRaw(ctx)) text = raw->text;
        }
      },
      *entity);
  if (text.empty()) return errors::Fail(gofmt::Sprintf("no %s by ID '%s'", kind, id));
  PrintAsJSON(mode.Stdout(), log::RawJSON{text});
  return {};
}

}  // namespace kivo::printer
