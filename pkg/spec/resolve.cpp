// Reference resolution: every "$ref" into the document's components is replaced, in place, by
// the very record it names. Cycles end: a holder already on the way is not entered again, and a
// chain deeper than the nesting bound is left unresolved.
#include <charconv>
#include <set>
#include <unordered_set>
#include <vector>

#include "pkg/spec/internal.h"
#include "platform/ascii/ascii.h"

namespace kivo::spec {
namespace {

// Links each reference holder to the record it names, then offers two readings of the linked
// document. The resolver walks components and paths, marks each holder by address and fills its
// Value; a target not walked yet is resolved on demand, so components may name each other in any
// order. Flattening and the property search follow Value and look up no reference, so they need
// the resolver to have run first. Since a linked schema can contain itself, both keep a set of
// what they have met.
constexpr int kMaxResolveDepth = 2048;

// Two passes, and their order matters: "~1" becomes "/" first, then "~0" becomes "~". So "~01"
// passes the first loop unchanged and ends as "~1"; with the passes swapped it would wrongly end
// as "/".
std::string UnescapePointer(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '~' && i + 1 < s.size() && s[i + 1] == '1') {
      out += '/';
      ++i;
    } else {
      out += s[i];
    }
  }
  std::string result;
  result.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '~' && i + 1 < out.size() && out[i + 1] == '0') {
      result += '~';
      ++i;
    } else {
      result += out[i];
    }
  }
  return result;
}

// The whole text must be a number inside the list: "2x", "-1", an empty text, a value too big for
// int and an index equal to the size all give null. The pointer refers into the list itself, so
// resolving through it changes the document.
SchemaRef* ElementAt(SchemaList& list, std::string_view index) {
  if (!list) return nullptr;
  int n = 0;
  auto [ptr, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
  if (ec != std::errc() || ptr != index.data() + index.size() || n < 0 ||
      static_cast<std::size_t>(n) >= list->size()) {
    return nullptr;
  }
  return &(*list)[static_cast<std::size_t>(n)];
}

// Holders are recognised by address, so nothing may add, remove or move holders while a run is
// under way; the walk itself just fills their values.
class Resolver {
 public:
  explicit Resolver(T& doc) : doc_(doc) {}

  void Run() {
    for (auto& [name, ref] : doc_.Components.Schemas) Schema(&ref, 0);
    for (auto& [name, ref] : doc_.Components.Parameters) Param(&ref, 0);
    for (auto& [name, ref] : doc_.Components.RequestBodies) Body(&ref, 0);
    for (auto& [name, ref] : doc_.Components.Responses) Resp(&ref, 0);
    for (auto& [path, item] : doc_.Paths) Item(item);
  }

 private:
  void Item(PathItem& item) {
    for (auto& p : item.Parameters) Param(&p, 0);
    for (Held<Operation>* op : {&item.Connect, &item.Delete, &item.Get, &item.Head, &item.Options,
                                &item.Patch, &item.Post, &item.Put, &item.Trace}) {
      if (!*op) continue;
      for (auto& p : (*op)->Parameters) Param(&p, 0);
      Body(&(*op)->RequestBody, 0);
      for (auto& [code, r] : (*op)->Responses.Entries) Resp(&r, 0);
    }
  }

  void Schema(SchemaRef* h, int depth) {
    if (!h || visited_.contains(h)) return;
    // Marked before its members are walked, which is what ends recursion. If Node has a property
    // "next" that refers to Node, the inner visit to Node returns at once, but Node's Value is
    // already set, so "next" still gets it.
    visited_.insert(h);
    if (depth > kMaxResolveDepth) {
      // Past the bound a reference still gets an empty schema, while a schema written in place
      // keeps its value and its members are not walked.
      if (!h->Ref.empty() && !h->Value) h->Own(std::make_shared<spec::Schema>());
      return;
    }
    if (!h->Ref.empty() && !h->Value) {
      if (SchemaRef* target = Lookup(h->Ref, depth + 1)) {
        Schema(target, depth + 1);
        // A plain pointer to the target's schema, not a copy: a change made through one holder
        // shows in all that refer to it, and the owner must stay alive.
        h->Value = target->Value;
      }
      // Reached when the name is unknown, the target is empty or the references form a cycle. With
      // A referring to B and B to A, B finds A still without a value and gets an empty schema,
      // which A then shares.
      if (!h->Value) h->Own(std::make_shared<spec::Schema>());
    }
    if (!h->Value) return;
    spec::Schema& v = *h->Value;
    for (auto& [name, prop] : v.Properties) Schema(&prop, depth + 1);
    Schema(v.Items.get(), depth + 1);
    Schema(v.AdditionalProperties.get(), depth + 1);
    for (auto* list : {&v.AllOf, &v.AnyOf, &v.OneOf}) {
      if (!*list) continue;
      for (auto& m : **list) Schema(&m, depth + 1);
    }
  }

  // Finds the holder a reference names, including paths into a schema: "Pet/properties/tags/items"
  // starts at Pet, takes "properties" and "tags" as one step, then "items". The last holder is
  // returned without being resolved; the caller does that.
  SchemaRef* Lookup(const std::string& ref, int depth) {
    constexpr std::string_view kPrefix = "#/components/schemas/";
    if (!std::string_view(ref).starts_with(kPrefix)) return nullptr;
    std::vector<std::string_view> parts = ascii::Split(std::string_view(ref).substr(kPrefix.size()), '/');
    // Unescaped after the split, so a "~1" inside a name becomes a slash without cutting the name
    // in two.
    auto it = doc_.Components.Schemas.find(UnescapePointer(parts[0]));
    if (it == doc_.Components.Schemas.end()) return nullptr;
    SchemaRef* current = &it->second;
    std::size_t i = 1;
    while (i < parts.size() && current) {
      // The holder may itself be a reference, so it is resolved before stepping into it. If it is
      // still being resolved further up and has no value yet, the path leads nowhere.
      Schema(current, depth + 1);
      if (!current->Value) return nullptr;
      spec::Schema& v = *current->Value;
      std::string_view part = parts[i];
      if (part == "items") {
        current = v.Items.get();
        i += 1;
      } else if (part == "additionalProperties") {
        current = v.AdditionalProperties.get();
        i += 1;
      } else if (part == "properties" && i + 1 < parts.size()) {
        // The name is consumed together with the keyword, so a property called "items" is not
        // taken for the keyword "items".
        auto p = v.Properties.find(UnescapePointer(parts[i + 1]));
        current = p == v.Properties.end() ? nullptr : &p->second;
        i += 2;
      } else if ((part == "allOf" || part == "anyOf" || part == "oneOf") && i + 1 < parts.size()) {
        auto& list = part == "allOf" ? v.AllOf : part == "anyOf" ? v.AnyOf : v.OneOf;
        current = ElementAt(list, parts[i + 1]);
        i += 2;
      } else {
        return nullptr;
      }
    }
    return current;
  }

  // Everything after the prefix is one key, so unlike a schema reference this cannot reach inside
  // a component.
  template <typename Holder, typename Map>
  Holder* Component(const Holder& h, std::string_view kind, Map& components) {
    std::string prefix = "#/components/";
    prefix += kind;
    prefix += '/';
    if (!std::string_view(h.Ref).starts_with(prefix)) return nullptr;
    auto it = components.find(h.Ref.substr(prefix.size()));
    return it == components.end() ? nullptr : &it->second;
  }

  // Parameters, request bodies and responses: a holder already on the way is not entered
  // again, so a cycle of references ends with the holders of the cycle holding no value.
  void Param(ParameterRef* h, int depth) {
    // Depth here counts links from reference to reference; nothing else makes it grow.
    if (!params_.insert(h).second || depth > kMaxResolveDepth) return;
    if (!h->Ref.empty() && !h->Value) {
      if (ParameterRef* target = Component(*h, "parameters", doc_.Components.Parameters)) {
        Param(target, depth + 1);
        h->Value = target->Value;
      }
    }
    // The schema starts again at depth 0, so a long chain of parameter references does not use up
    // its bound. For a shared record the schema has the same address and is walked once.
    if (h->Value && h->Value->HasSchema) Schema(&h->Value->Schema, 0);
  }

  void ContentSchemas(Content& c) {
    for (auto& [type, mt] : c.Entries) {
      if (mt.HasSchema) Schema(&mt.Schema, 0);
    }
  }

  void Body(RequestBodyRef* h, int depth) {
    if (!bodies_.insert(h).second || depth > kMaxResolveDepth) return;
    if (!h->Ref.empty() && !h->Value) {
      if (RequestBodyRef* target = Component(*h, "requestBodies", doc_.Components.RequestBodies)) {
        Body(target, depth + 1);
        h->Value = target->Value;
      }
    }
    if (h->Value) ContentSchemas(h->Value->Content);
  }

  void Resp(ResponseRef* h, int depth) {
    if (!responses_.insert(h).second || depth > kMaxResolveDepth) return;
    if (!h->Ref.empty() && !h->Value) {
      if (ResponseRef* target = Component(*h, "responses", doc_.Components.Responses)) {
        Resp(target, depth + 1);
        h->Value = target->Value;
      }
    }
    if (h->Value) ContentSchemas(h->Value->Content);
  }

  T& doc_;
  std::unordered_set<const SchemaRef*> visited_;
  std::unordered_set<const ParameterRef*> params_;
  std::unordered_set<const RequestBodyRef*> bodies_;
  std::unordered_set<const ResponseRef*> responses_;
};

// A schema of the document, handed out without ownership: the document outlives every use.
std::shared_ptr<Schema> Borrowed(Schema* schema) { return std::shared_ptr<Schema>(std::shared_ptr<Schema>(), schema); }

// A holder of a flattened schema: its own when it was made here, else the document's.
SchemaRef Holding(std::shared_ptr<Schema> schema) {
  SchemaRef h;
  // A pointer that is set but has a use count of 0 can only be a borrowed one; any owning pointer
  // counts at least 1.
  if (schema && schema.use_count() == 0) {
    h.Value = schema.get();
  } else {
    h.Own(std::move(schema));
  }
  return h;
}

std::shared_ptr<Schema> Flatten(const SchemaRef* ref, std::set<std::string>& seen, int depth) {
  if (!ref) return nullptr;
  // Names stay in the set after the call that added them, so a repeated name, in a cycle or merely
  // in a sibling, yields the document's schema as it stands, not a flattened copy.
  if (seen.contains(ref->Ref)) return Borrowed(ref->Value);
  seen.insert(ref->Ref);
  const Schema* v = ref->Value;
  // A holder with nothing in it (true, false or null) flattens to nothing.
  if (!v || depth > kMaxNestingDepth) return nullptr;
  auto out = std::make_shared<Schema>();
  if (v->Type == "array") {
    out->Type = "array";
    if (v->Items) out->Items = std::make_shared<SchemaRef>(Holding(Flatten(v->Items.get(), seen, depth + 1)));
    return out;
  }
  if (!v->Type.empty() && v->Type != "object") return std::make_shared<Schema>(*v);
  // Additional properties take precedence: the result then carries neither a type nor the declared
  // properties and member lists.
  if (v->AdditionalProperties) {
    out->AdditionalProperties =
        std::make_shared<SchemaRef>(Holding(Flatten(v->AdditionalProperties.get(), seen, depth + 1)));
    return out;
  }
  out->Type = "object";
  for (const auto& [name, prop] : v->Properties) out->Properties[name] = Holding(Flatten(&prop, seen, depth + 1));
  // Members contribute their properties and nothing else. The schema's own property wins over a
  // member's, and a later member replaces an earlier one: own {id} with members {id, a} and {a, b}
  // gives the schema's id, the second member's a, and b.
  for (const auto* list : {&v->AllOf, &v->AnyOf}) {
    if (!*list) continue;
    for (const SchemaRef& m : **list) {
      std::shared_ptr<Schema> member = Flatten(&m, seen, depth + 1);
      if (!member) continue;
      for (const auto& [name, prop] : member->Properties) {
        if (v->Properties.contains(name)) continue;
        out->Properties[name] = Holding(Flatten(&prop, seen, depth + 1));
      }
    }
  }
  if (v->OneOf && !v->OneOf->empty()) {
    std::vector<SchemaRef> one;
    for (const SchemaRef& m : *v->OneOf) {
      std::shared_ptr<Schema> member = Flatten(&m, seen, depth + 1);
      // A nested choice is spliced into the outer one: A and a member offering C or D become A, C,
      // D.
      if (member && member->OneOf && !member->OneOf->empty()) {
        for (const SchemaRef& inner : *member->OneOf) one.push_back(inner);
      } else {
        one.push_back(Holding(std::move(member)));
      }
    }
    out->OneOf = std::move(one);
  }
  return out;
}

}  // namespace

namespace detail {
void ResolveRefs(T& doc) { Resolver(doc).Run(); }
}  // namespace detail

// The caller's set carries over between calls, so a name met in an earlier call comes back
// unflattened. The result may point into the document: do not modify it or keep it longer than the
// document.
std::shared_ptr<Schema> dereference(const SchemaRef* ref, std::set<std::string>& seen) {
  return Flatten(ref, seen, 0);
}

bool HasPropertyNamed(const T& doc, const std::string& name) {
  // Every schema once, whether written in place or reached through a reference, without a
  // recursion as deep as the document's nesting.
  std::vector<const Schema*> pending;
  std::unordered_set<const Schema*> seen;
  auto add = [&](const SchemaRef* ref) {
    // Keyed by schema, not by holder, so a target shared by many references is queued once and
    // cycles end. Holders without a value, such as those of absent schemas, are passed over.
    if (ref && ref->Value && seen.insert(ref->Value).second) pending.push_back(ref->Value);
  };
  auto add_content = [&](const Content& content) {
    for (const auto& [type, media] : content.Entries) add(&media.Schema);
  };
  auto add_parameters = [&](const std::vector<ParameterRef>& list) {
    for (const ParameterRef& p : list) {
      if (p.Value) add(&p.Value->Schema);
    }
  };
  for (const auto& [key, ref] : doc.Components.Schemas) add(&ref);
  for (const auto& [key, ref] : doc.Components.Parameters) {
    if (ref.Value) add(&ref.Value->Schema);
  }
  for (const auto& [key, ref] : doc.Components.RequestBodies) {
    if (ref.Value) add_content(ref.Value->Content);
  }
  for (const auto& [key, ref] : doc.Components.Responses) {
    if (ref.Value) add_content(ref.Value->Content);
  }
  for (const auto& [path, item] : doc.Paths) {
    add_parameters(item.Parameters);
    for (const auto& [method, op] : item.Operations()) {
      add_parameters(op->Parameters);
      if (op->RequestBody.Value) add_content(op->RequestBody.Value->Content);
      for (const auto& [code, response] : op->Responses.Entries) {
        if (response.Value) add_content(response.Value->Content);
      }
    }
  }
  while (!pending.empty()) {
    const Schema* s = pending.back();
    pending.pop_back();
    // Exact, case-sensitive match on property names; the names of parameters and components do not
    // count.
    if (s->Properties.contains(name)) return true;
    for (const auto& [key, prop] : s->Properties) add(&prop);
    add(s->Items.get());
    add(s->AdditionalProperties.get());
    for (const auto* list : {&s->AllOf, &s->AnyOf, &s->OneOf}) {
      if (!*list) continue;
      for (const SchemaRef& m : **list) add(&m);
    }
  }
  return false;
}

}  // namespace kivo::spec
