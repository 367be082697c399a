// The strip pass: markers that tell linters what to ignore, the parts marked private, and the
// references that pointed into what was removed.
#include <ostream>

#include "pkg/spec/spec.h"
#include "platform/json/decode_error.h"
#include "platform/json/encode.h"

namespace kivo::spec {
namespace {

using json = nlohmann::ordered_json;

// Removes every "x-kivo-guidelines-ignore" member; an object that loses all its members
// becomes null where it stands.
void RemoveProperties(json& v) {
  if (v.is_object()) {
    // Tells an object emptied here from one that was {} in the input, which stays. The null does
    // not climb by itself: the parent still holds the member until RemoveInternal drops it.
    const bool had = !v.empty();
    v.erase("x-kivo-guidelines-ignore");
    for (auto& [k, m] : v.items()) RemoveProperties(m);
    if (had && v.empty()) v = nullptr;
  } else if (v.is_array()) {
    for (auto& e : v) RemoveProperties(e);
  }
}

bool IsPrivate(const json& obj) {
  for (const char* key : {"x-kivo-visibility", "x-kivo-visibiliy", "x-kivo-stability"}) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == "private") return true;
  }
  return false;
}

// False when the value is to be removed from its parent.
bool RemoveInternal(json& v) {
  if (v.is_object()) {
    // Asked before the members are walked, so a private object goes with everything below it.
    if (IsPrivate(v)) return false;
    const bool had = !v.empty();
    json out = json::object();
    for (auto& [k, m] : v.items()) {
      // Drops the nulls RemoveProperties left, and those of the input as well.
      if (m.is_null()) continue;
      if (!RemoveInternal(m)) continue;
      out[k] = std::move(m);
    }
    v = std::move(out);
    // Removal climbs: if b in {"a": {"b": ...}} is private, a loses its last member and goes too,
    // then the root.
    return !(had && v.empty());
  }
  if (v.is_array()) {
    const bool had = !v.empty();
    json out = json::array();
    for (auto& e : v) {
      if (e.is_null()) continue;
      if (!RemoveInternal(e)) continue;
      out.push_back(std::move(e));
    }
    v = std::move(out);
    return !(had && v.empty());
  }
  return true;
}

// Skips what stands before the first "/", then follows names: "#/components/schemas/A" needs
// components, schemas and A each to be an object inside the one before.
bool LookupRef(const json& root, std::string_view ref) {
  const json* current = &root;
  std::size_t pos = ref.find('/');
  if (pos == std::string_view::npos) return current->is_object();
  ref.remove_prefix(pos + 1);
  while (true) {
    std::size_t slash = ref.find('/');
    std::string part(ref.substr(0, slash));
    if (!current->is_object()) return false;
    auto it = current->find(part);
    if (it == current->end() || !it->is_object()) return false;
    current = &*it;
    // Must come before the next line: npos + 1 wraps to 0, so the last part would be looked up
    // again without end.
    if (slash == std::string_view::npos) break;
    ref.remove_prefix(slash + 1);
  }
  return current->is_object();
}

// An object with a dead reference goes whole, its other members included. Unlike in
// RemoveInternal, a parent emptied by this stays as {} or [].
bool RemovePrivateRefs(const json& root, json& v, std::ostream& removed) {
  if (v.is_object()) {
    auto it = v.find("$ref");
    if (it != v.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      const std::string& ref = it->get_ref<const std::string&>();
      if (!LookupRef(root, ref)) {
        removed << "removed " << ref << "\n";
        return false;
      }
    }
    json out = json::object();
    for (auto& [k, m] : v.items()) {
      if (!RemovePrivateRefs(root, m, removed)) continue;
      out[k] = std::move(m);
    }
    v = std::move(out);
  } else if (v.is_array()) {
    json out = json::array();
    for (auto& e : v) {
      if (!RemovePrivateRefs(root, e, removed)) continue;
      out.push_back(std::move(e));
    }
    v = std::move(out);
  }
  return true;
}

}  // namespace

Expected<std::string> Strip(std::string_view json_text, std::ostream& removed) {
  if (auto st = CheckNoNulOutsideStrings(json_text); !st) return std::unexpected(st.error());
  json tree;
  try {
    // Depth is bounded first, so the recursive passes below cannot run out of stack.
    json::parser_callback_t guard = [](int d, json::parse_event_t event, json&) {
      // The throw leaves the parser and lands in the catch below, so excess depth is reported like
      // a syntax error.
      if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
          d > kMaxNestingDepth) {
        throw std::runtime_error("nesting too deep");
      }
      return true;
    };
    tree = json::parse(json_text.begin(), json_text.end(), guard);
  } catch (const std::exception& e) {
    return errors::Fail(kivo::json::DecodeErrorText(e));
  }
  if (!tree.is_object()) return errors::Fail("the top level of an API description must be an object");
  RemoveProperties(tree);
  // A root that held only the ignore marker is null by now; without this the output would be
  // "null" instead of an object.
  if (tree.is_null()) tree = json::object();
  if (!RemoveInternal(tree)) tree = json::object();
  // References are looked up in this copy, because the pass moves members out of the tree while it
  // walks.
  json before = tree;
  RemovePrivateRefs(before, tree, removed);
  return ::kivo::json::Marshal(tree, {.escape_html = false});
}

}  // namespace kivo::spec
