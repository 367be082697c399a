// A description of the older version ("swagger": "2.0") rewritten into what the reader reads:
// definitions and the document's parameters and responses become the components, a body
// parameter the request body, form parameters the properties of a form body, a parameter's
// type and its other schema members the parameter's schema, produces the media types of the
// responses, and host, base path and scheme the server. Every step walks the tree once; none
// recurses.
#include <string>
#include <utility>
#include <vector>

#include "pkg/spec/internal.h"

namespace kivo::spec::detail {
namespace {

using Tree = nlohmann::json;

constexpr const char* kMethods[] = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

// The members of a parameter or items object that are its schema in the newer version.
constexpr const char* kSchemaMembers[] = {
    "type",      "format",    "items",     "enum",      "default",    "minimum",     "maximum",
    "exclusiveMinimum", "exclusiveMaximum", "minLength", "maxLength", "pattern", "minItems", "maxItems",
    "uniqueItems", "multipleOf"};

bool IsExtension(const std::string& name) { return IsExtensionName(name); }

std::vector<std::string> MediaTypes(const Tree* own, const Tree& fallback) {
  const Tree* list = own && own->is_array() ? own : fallback.is_array() ? &fallback : nullptr;
  std::vector<std::string> out;
  if (list) {
    for (const Tree& t : *list) {
      if (t.is_string()) out.push_back(t.get<std::string>());
    }
  }
  if (out.empty()) out.push_back("application/json");
  return out;
}

const Tree* Member(const Tree& t, const char* name) {
  if (!t.is_object()) return nullptr;
  auto it = t.find(name);
  return it == t.end() ? nullptr : &*it;
}

std::string StringMember(const Tree& t, const char* name) {
  const Tree* m = Member(t, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// The schema a parameter (other than a body) spells out with its own members.
Tree SchemaOfParameter(const Tree& p) {
  Tree schema = Tree::object();
  for (const char* m : kSchemaMembers) {
    if (const Tree* v = Member(p, m)) schema[m] = *v;
  }
  if (StringMember(p, "type") == "file") {
    schema["type"] = "string";
    schema["format"] = "binary";
  }
  return schema;
}

Tree Parameter(const Tree& p) {
  Tree out = Tree::object();
  for (const char* m : {"name", "in", "description", "required", "deprecated"}) {
    if (const Tree* v = Member(p, m)) out[m] = *v;
  }
  for (const auto& [name, v] : p.items()) {
    if (IsExtension(name)) out[name] = v;
  }
  if (const Tree* example = Member(p, "x-example")) out["example"] = *example;
  out["schema"] = SchemaOfParameter(p);
  return out;
}

struct Converter {
  const Tree& doc;
  Tree consumes;
  Tree produces;
  const Tree* global_parameters = nullptr;

  // A parameter written in place, or the document's own that a reference names, when it is a
  // body or a form parameter (those leave the parameter list); nothing otherwise.
  const Tree* BodyOrForm(const Tree& p) const {
    const Tree* target = &p;
    const std::string ref = StringMember(p, "$ref");
    constexpr std::string_view kPrefix = "#/parameters/";
    if (!ref.empty()) {
      if (!std::string_view(ref).starts_with(kPrefix) || !global_parameters) return nullptr;
      target = Member(*global_parameters, ref.substr(kPrefix.size()).c_str());
      if (!target) return nullptr;
    }
    const std::string in = StringMember(*target, "in");
    return in == "body" || in == "formData" ? target : nullptr;
  }

  Tree Response(const Tree& r, const std::vector<std::string>& types) const {
    if (!r.is_object() || r.contains("$ref")) return r;
    Tree out = Tree::object();
    for (const auto& [name, v] : r.items()) {
      if (name == "description" || name == "headers" || IsExtension(name)) out[name] = v;
    }
    if (!out.contains("description")) out["description"] = "";
    if (const Tree* schema = Member(r, "schema")) {
      Tree& content = out["content"] = Tree::object();
      for (const std::string& t : types) content[t]["schema"] = *schema;
    }
    return out;
  }

  Tree Responses(const Tree& rs, const std::vector<std::string>& types) const {
    Tree out = Tree::object();
    if (!rs.is_object()) return out;
    for (const auto& [code, r] : rs.items()) out[code] = IsExtension(code) ? r : Response(r, types);
    return out;
  }

  // The operation with its body and form parameters (its own, and those of its path item that
  // it does not name again) made its request body.
  Tree Operation(const Tree& op, const Tree& item_parameters) const {
    Tree out = Tree::object();
    for (const auto& [name, v] : op.items()) {
      if (name == "parameters" || name == "consumes" || name == "produces" || name == "responses" ||
          name == "schemes" || name == "security") {
        continue;
      }
      out[name] = v;
    }
    std::vector<const Tree*> bodies;
    Tree params = Tree::array();
    auto same = [](const Tree& a, const Tree& b) {
      return StringMember(a, "name") == StringMember(b, "name") && StringMember(a, "in") == StringMember(b, "in");
    };
    std::vector<const Tree*> own;
    if (const Tree* ps = Member(op, "parameters"); ps && ps->is_array()) {
      for (const Tree& p : *ps) own.push_back(&p);
    }
    if (item_parameters.is_array()) {
      for (const Tree& p : item_parameters) {
        const Tree* body = BodyOrForm(p);
        if (!body) continue;
        bool named_again = false;
        for (const Tree* o : own) {
          const Tree* ob = BodyOrForm(*o);
          if (ob && same(*ob, *body)) named_again = true;
        }
        if (!named_again) bodies.push_back(body);
      }
    }
    for (const Tree* p : own) {
      if (const Tree* body = BodyOrForm(*p)) {
        bodies.push_back(body);
      } else if (p->is_object() && p->contains("$ref")) {
        params.push_back(*p);
      } else {
        params.push_back(Parameter(*p));
      }
    }
    if (!params.empty()) out["parameters"] = std::move(params);
    const std::vector<std::string> in_types = MediaTypes(Member(op, "consumes"), consumes);
    if (Tree body = RequestBody(bodies, in_types); !body.is_null()) out["requestBody"] = std::move(body);
    const std::vector<std::string> out_types = MediaTypes(Member(op, "produces"), produces);
    if (const Tree* rs = Member(op, "responses")) out["responses"] = Responses(*rs, out_types);
    return out;
  }

  static Tree RequestBody(const std::vector<const Tree*>& bodies, const std::vector<std::string>& types) {
    const Tree* body = nullptr;
    std::vector<const Tree*> form;
    for (const Tree* b : bodies) {
      if (StringMember(*b, "in") == "body") {
        if (!body) body = b;
      } else {
        form.push_back(b);
      }
    }
    Tree out = Tree::object();
    if (body) {
      if (const Tree* d = Member(*body, "description")) out["description"] = *d;
      if (const Tree* r = Member(*body, "required")) out["required"] = *r;
      const Tree* schema = Member(*body, "schema");
      Tree& content = out["content"] = Tree::object();
      for (const std::string& t : types) content[t]["schema"] = schema ? *schema : Tree::object();
      return out;
    }
    if (form.empty()) return nullptr;
    bool multipart = false;
    for (const std::string& t : types) multipart = multipart || t.starts_with("multipart/form-data");
    Tree schema = {{"type", "object"}, {"properties", Tree::object()}};
    Tree required = Tree::array();
    bool any_required = false;
    for (const Tree* f : form) {
      const std::string name = StringMember(*f, "name");
      multipart = multipart || StringMember(*f, "type") == "file";
      Tree property = SchemaOfParameter(*f);
      if (const Tree* d = Member(*f, "description")) property["description"] = *d;
      schema["properties"][name] = std::move(property);
      if (const Tree* r = Member(*f, "required"); r && r->is_boolean() && r->get<bool>()) {
        required.push_back(name);
        any_required = true;
      }
    }
    if (!required.empty()) schema["required"] = std::move(required);
    if (any_required) out["required"] = true;
    out["content"][multipart ? "multipart/form-data" : "application/x-www-form-urlencoded"]["schema"] =
        std::move(schema);
    return out;
  }
};

// What the older version's references and schemas say in the newer one's words, everywhere in
// the tree: the three kinds of the document's own parts, a file type, a nullable mark.
void RenameEverywhere(Tree& root) {
  // A map of names (properties, the components) may name a member "default" or "example":
  // those are names there, not values.
  std::vector<std::pair<Tree*, bool>> pending{{&root, false}};
  while (!pending.empty()) {
    auto [t, names] = pending.back();
    pending.pop_back();
    if (t->is_array()) {
      for (Tree& e : *t) pending.push_back({&e, false});
      continue;
    }
    if (!t->is_object()) continue;
    if (names) {
      for (auto& [name, v] : t->items()) pending.push_back({&v, false});
      continue;
    }
    if (auto ref = t->find("$ref"); ref != t->end() && ref->is_string()) {
      // Only the document's own: another file is read as it is written, where its pointers lead.
      const std::string text = ref->get<std::string>();
      if (text.starts_with('#')) {
        const std::string_view pointer = std::string_view(text).substr(1);
        for (auto [from, to] : {std::pair{"/definitions/", "/components/schemas/"},
                                std::pair{"/parameters/", "/components/parameters/"},
                                std::pair{"/responses/", "/components/responses/"}}) {
          if (pointer.starts_with(from)) {
            *ref = "#" + std::string(to) + std::string(pointer.substr(std::string_view(from).size()));
            break;
          }
        }
      }
    }
    if (auto type = t->find("type"); type != t->end() && type->is_string() && *type == "file") {
      *type = "string";
      (*t)["format"] = "binary";
    }
    if (auto nullable = t->find("x-nullable"); nullable != t->end() && nullable->is_boolean()) {
      (*t)["nullable"] = *nullable;
    }
    for (auto& [name, v] : t->items()) {
      // Values written as they are, not schemas.
      if (name == "example" || name == "examples" || name == "default" || name == "enum" || name == "x-example") continue;
      const bool map = name == "properties" || name == "schemas" || name == "parameters" || name == "responses" ||
                       name == "requestBodies" || name == "paths" || name == "content";
      pending.push_back({&v, map && v.is_object()});
    }
  }
}

}  // namespace

bool IsSwagger2(const nlohmann::json& doc) {
  const Tree* version = Member(doc, "swagger");
  return version && version->is_string() && *version == "2.0";
}

nlohmann::json Swagger2ToOpenAPI3(const nlohmann::json& doc) {
  Converter c{.doc = doc,
              .consumes = Member(doc, "consumes") ? *Member(doc, "consumes") : Tree(),
              .produces = Member(doc, "produces") ? *Member(doc, "produces") : Tree(),
              .global_parameters = Member(doc, "parameters")};
  Tree out = Tree::object();
  out["openapi"] = "3.0.0";
  for (const auto& [name, v] : doc.items()) {
    if (name == "info" || name == "tags" || name == "externalDocs" || IsExtension(name)) out[name] = v;
  }
  const std::string host = StringMember(doc, "host");
  const std::string base = StringMember(doc, "basePath");
  std::string scheme = "https";
  if (const Tree* schemes = Member(doc, "schemes"); schemes && schemes->is_array() && !schemes->empty() &&
                                                     (*schemes)[0].is_string()) {
    scheme = (*schemes)[0].get<std::string>();
  }
  if (!host.empty()) {
    out["servers"] = Tree::array({{{"url", scheme + "://" + host + base}}});
  } else if (!base.empty()) {
    out["servers"] = Tree::array({{{"url", base}}});
  }
  Tree components = Tree::object();
  if (const Tree* d = Member(doc, "definitions"); d && d->is_object()) components["schemas"] = *d;
  if (c.global_parameters && c.global_parameters->is_object()) {
    Tree params = Tree::object();
    for (const auto& [name, p] : c.global_parameters->items()) {
      // Body and form parameters are taken into each request body that names them.
      if (!c.BodyOrForm(p)) params[name] = p.is_object() && p.contains("$ref") ? p : Parameter(p);
    }
    if (!params.empty()) components["parameters"] = std::move(params);
  }
  if (const Tree* rs = Member(doc, "responses"); rs && rs->is_object()) {
    components["responses"] = c.Responses(*rs, MediaTypes(nullptr, c.produces));
  }
  if (!components.empty()) out["components"] = std::move(components);
  Tree paths = Tree::object();
  if (const Tree* ps = Member(doc, "paths"); ps && ps->is_object()) {
    for (const auto& [path, item] : ps->items()) {
      if (IsExtension(path) || !item.is_object()) {
        paths[path] = item;
        continue;
      }
      const Tree* item_params = Member(item, "parameters");
      const Tree empty = Tree::array();
      Tree converted = Tree::object();
      for (const auto& [name, v] : item.items()) {
        bool method = false;
        for (const char* m : kMethods) method = method || name == m;
        if (method && v.is_object()) {
          converted[name] = c.Operation(v, item_params ? *item_params : empty);
        } else if (name == "parameters" && v.is_array()) {
          Tree kept = Tree::array();
          for (const Tree& p : v) {
            if (c.BodyOrForm(p)) continue;
            kept.push_back(p.is_object() && p.contains("$ref") ? p : Parameter(p));
          }
          if (!kept.empty()) converted[name] = std::move(kept);
        } else {
          converted[name] = v;
        }
      }
      paths[path] = std::move(converted);
    }
  }
  out["paths"] = std::move(paths);
  RenameEverywhere(out);
  return out;
}

}  // namespace kivo::spec::detail
