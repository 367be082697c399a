/*
 * Walks libyaml's events once, building no tree, and stops as soon as the keys lead to a value.
 * EventParser owns the parser and the current event, while ScalarSourceText keeps one Frame for
 * each open map or list to tell keys from values and to know how far the keys match. libyaml hands
 * over scalars untyped, so the text comes back with quotes and escapes resolved but no number or
 * boolean conversion. A syntax error after the value found goes unnoticed.
 */
#include "platform/yaml/source_text.h"

#include <yaml.h>

#include <unordered_map>

namespace kivo::yaml {
namespace {

class EventParser {
 public:
  // libyaml keeps a pointer to the input and does not copy it, so text must outlive the parser.
  explicit EventParser(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
  }
  ~EventParser() {
    if (has_event_) yaml_event_delete(&event_);
    if (ok_) yaml_parser_delete(&parser_);
  }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  // The next event, or null at the end of the text or on a syntax error.
  const yaml_event_t* Next() {
    // Frees the event handed out last; its strings must be copied before the next call.
    if (has_event_) {
      yaml_event_delete(&event_);
      has_event_ = false;
    }
    if (!ok_ || yaml_parser_parse(&parser_, &event_) == 0) return nullptr;
    has_event_ = true;
    if (event_.type == YAML_STREAM_END_EVENT) return nullptr;
    return &event_;
  }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool has_event_ = false;
};

// One open map or list. Those off the way are stacked too, so that each end event pops its own.
struct Frame {
  bool mapping = false;
  bool want_key = true;
  bool key_matches = false;
  long depth = -1;  // how many of the keys lead here; -1 when off the way
};

}  // namespace

std::optional<std::string> ScalarSourceText(std::string_view text, const std::vector<std::string>& keys) {
  if (keys.empty()) return std::nullopt;
  EventParser parser(text);
  std::vector<Frame> stack;
  bool seen_root = false;
  // The texts of the anchored scalars so far, for an alias that stands where the keys lead.
  std::unordered_map<std::string, std::string> anchored;
  while (const yaml_event_t* e = parser.Next()) {
    // Done before any path check, since an anchor may stand anywhere, even on a key; a reused name
    // takes the newer text.
    if (e->type == YAML_SCALAR_EVENT && e->data.scalar.anchor) {
      anchored.insert_or_assign(reinterpret_cast<const char*>(e->data.scalar.anchor),
                                std::string(reinterpret_cast<const char*>(e->data.scalar.value), e->data.scalar.length));
    }
    switch (e->type) {
      case YAML_DOCUMENT_END_EVENT:
        return std::nullopt;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        if (!stack.empty()) stack.pop_back();
        continue;
      case YAML_SCALAR_EVENT:
      case YAML_ALIAS_EVENT:
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        break;
      default:
        continue;
    }
    const bool opens_map = e->type == YAML_MAPPING_START_EVENT;
    const bool opens = opens_map || e->type == YAML_SEQUENCE_START_EVENT;
    if (stack.empty()) {
      if (seen_root || !opens_map) return std::nullopt;
      seen_root = true;
      stack.push_back(Frame{.mapping = true, .depth = 0});
      continue;
    }
    Frame& top = stack.back();
    if (top.mapping && top.want_key) {
      top.want_key = false;
      // The index stays in range: a frame with depth equal to keys.size() is never pushed, as the
      // search returns first.
      top.key_matches =
          top.depth >= 0 && e->type == YAML_SCALAR_EVENT &&
          std::string_view(reinterpret_cast<const char*>(e->data.scalar.value), e->data.scalar.length) ==
              keys[static_cast<std::size_t>(top.depth)];
      if (opens) stack.push_back(Frame{.mapping = opens_map});
      continue;
    }
    // For keys {"a", "b"} and "a: {b: 1.0}", the root has depth 0, the inner map 1, and "1.0"
    // arrives with depth 2, the number of keys.
    const bool on_way = top.mapping && top.depth >= 0 && top.key_matches;
    const long depth = top.depth + 1;
    // Reset before the push below, which may reallocate the stack and leave top dangling.
    if (top.mapping) {
      top.want_key = true;
      top.key_matches = false;
    }
    if (on_way && static_cast<std::size_t>(depth) == keys.size()) {
      if (e->type == YAML_ALIAS_EVENT) {
        auto it = anchored.find(reinterpret_cast<const char*>(e->data.alias.anchor));
        if (it == anchored.end()) return std::nullopt;
        return it->second;
      }
      if (e->type != YAML_SCALAR_EVENT) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(e->data.scalar.value), e->data.scalar.length);
    }
    if (opens) stack.push_back(Frame{.mapping = opens_map, .depth = on_way && opens_map ? depth : -1});
  }
  return std::nullopt;
}

}  // namespace kivo::yaml
