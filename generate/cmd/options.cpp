// Options from path parameters, query parameters and request-body types, and the renaming
// that keeps option names apart from the global flags and from each other.
#include <algorithm>
#include <map>
#include <set>

#include "generate/cmd/naming.h"
#include "generate/cmd/types.h"
#include "internal/log/message.h"
#include "pkg/utils/casing.h"
#include "platform/ascii/ascii.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::cmd {
namespace {

// A schema graph can be shallow and still spell out an enormous number of options (each level
// naming the next twice); these bounds end such a walk with an error instead of a hang.
constexpr std::size_t kMaxWalkDepth = 128;
constexpr std::size_t kMaxOptions = 20000;

// Stands for the path above a named type while its options are made once for every place
// that names it; no path element of a description can be this text.
constexpr std::string_view kAbove = "\x01";

std::string JoinPath(const std::vector<std::string>& path, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += sep;
    out += path[i];
  }
  return out;
}

std::vector<std::string> With(const std::vector<std::string>& path, std::string element) {
  std::vector<std::string> out = path;
  out.push_back(std::move(element));
  return out;
}

std::string GoText(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null:
      return "<nil>";
    case nlohmann::ordered_json::value_t::string:
      return v.get<std::string>();
    case nlohmann::ordered_json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::ordered_json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
      return gofmt::FormatFloat(v.get<double>(), 'g', -1);
    // A list or an object is a value of a flag that takes JSON: it is allowed as the JSON
    // text the user gives.
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object:
      return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    default:
      return {};
  }
}

// The name of a type for messages: a primitive's name, else the kind of the type.
std::string TypeName(const TypeRef& t) {
  if (!t) return "<nil>";
  if (const Primitive* p = t->As<Primitive>()) return p->Name;
  static constexpr const char* kKinds[] = {"Primitive", "Reference", "Object", "OneOf",
                                           "AllOf",     "ArrayOf",   "Map",    "Enum"};
  return kKinds[t->v.index()];
}

class Walker {
 public:
  explicit Walker(const Module& module) : module_(module) {}

  Expected<std::vector<DraftOption>> Walk(const TypeRef& type, const std::vector<std::string>& path,
                                          std::vector<std::string>& chain, bool body, bool required,
                                          std::size_t depth) {
    if (!type) return errors::Fail(gofmt::Errorf("unhandled type %T at %s", nullptr, Where(path)));
    if (auto st = Step(1, path); !st) return std::unexpected(st.error());
    if (depth > kMaxWalkDepth) {
      return errors::Fail(gofmt::Sprintf("schema nested deeper than %d levels at %s",
                                         static_cast<int>(kMaxWalkDepth), Where(path)));
    }
    const Type& t = *type;
    std::vector<DraftOption> out;
    if (const Primitive* p = t.As<Primitive>()) {
      if (p->Name == "null") {
        if (body && required) out.push_back(nullOption(path));
      } else {
        DraftOption o;
        o.Name = optionPathToName(path);
        o.Typ = p->Name;
        o.Path = path;
        out.push_back(std::move(o));
      }
    } else if (const Object* obj = t.As<Object>()) {
      for (const ObjectProperty& prop : obj->Properties) {
        if (prop.ReadOnly) continue;
        auto opts = Walk(prop.Type, With(path, prop.Name), chain, body, prop.Required, depth + 1);
        if (!opts) return opts;
        for (DraftOption& o : *opts) {
          static const ObjectProperty::DeprecationTexts kNone;
          const ObjectProperty::DeprecationTexts& d = prop.Deprecation ? *prop.Deprecation : kNone;
          setMetadata(o, prop.Description, {}, prop.Required, prop.Deprecated, d.Version, d.Sunset,
                      d.Description);
          if (prop.Required) o.RequiredWithin = static_cast<int>(path.size());
          out.push_back(std::move(o));
        }
        if (auto st = Bounded(out, path); !st) return std::unexpected(st.error());
      }
    } else if (const ArrayOf* a = t.As<ArrayOf>()) {
      return Walk(a->Target, With(path, "[]"), chain, body, required, depth + 1);
    } else if (const Map* m = t.As<Map>()) {
      return Walk(m->Target, With(path, "{}"), chain, body, required, depth + 1);
    } else if (const Enum* e = t.As<Enum>()) {
      // Allowed values that are lists or objects, or a base type that no flag type holds (an
      // enum of booleans, of lists), leave this one option taking JSON; the rest of the
      // operation is made as usual.
      const bool scalars = std::none_of(e->Values.begin(), e->Values.end(),
                                        [](const auto& v) { return v.is_array() || v.is_object(); });
      const bool untyped = !e->Target || !scalars;
      static const TypeRef kUnknown = MakeType(Primitive{"unknown"});
      auto opts = Walk(untyped ? kUnknown : e->Target, path, chain, body, required, depth + 1);
      if (!opts) return opts;
      std::vector<std::string> values;
      for (const auto& v : e->Values) values.push_back(ValueText(v));
      for (DraftOption& o : *opts) {
        setMetadata(o, "", values, false, false, "", "", "");
        if (untyped) o.Untyped = scalars ? "its allowed values have no type of their own" : "its allowed values are lists or objects";
      }
      return opts;
    } else if (const AllOf* all = t.As<AllOf>()) {
      for (const TypeRef& member : all->Types) {
        auto opts = Walk(member, path, chain, body, required, depth + 1);
        if (!opts) return opts;
        for (DraftOption& o : *opts) out.push_back(std::move(o));
        if (auto st = Bounded(out, path); !st) return std::unexpected(st.error());
      }
    } else if (const Reference* r = t.As<Reference>()) {
      if (std::find(chain.begin(), chain.end(), r->Target) != chain.end()) {
        // A schema that holds itself (a tree, a filter of filters) has no end of flags; the
        // member that would recur takes its value as JSON, and the rest of the body keeps its
        // flags.
        NoteCut(chain, r->Target);
        DraftOption o;
        o.Name = optionPathToName(path);
        o.Typ = "unknown";
        o.Path = path;
        out.push_back(std::move(o));
        return out;
      }
      // Each named type being made above learns of this one: deep below many, that is the
      // walk's main cost, and it is counted as such.
      if (auto st = Step(reached_.size(), path); !st) return std::unexpected(st.error());
      for (std::set<std::string>* reached : reached_) reached->insert(r->Target);
      auto it = module_.NamedTypes.find(r->Target);
      if (it == module_.NamedTypes.end()) {
        chain.push_back(r->Target);
        auto opts = Walk(TypeRef(), path, chain, body, required, depth + 1);
        chain.pop_back();
        return opts;
      }
      return Named(r->Target, it->second, path, chain, body, required, depth);
    } else if (const OneOf* one = t.As<OneOf>()) {
      auto opts = WalkOneOf(*one, path, chain, body, required, depth);
      if (!opts) return opts;
      out = std::move(*opts);
    }
    return out;
  }

 private:
  // The path as the description has it, for messages: a path below a named type whose options
  // are being made once is relative to the place that named it.
  std::vector<std::string> Absolute(const std::vector<std::string>& path) const {
    if (above_.empty()) return path;
    std::vector<std::string> full = above_.back();
    auto rest = path.begin();
    if (rest != path.end() && *rest == kAbove) ++rest;
    full.insert(full.end(), rest, path.end());
    return full;
  }
  std::string Where(const std::vector<std::string>& path) const { return JoinPath(Absolute(path), "."); }

  Status Step(std::size_t steps, const std::vector<std::string>& path) const {
    module_.optionStepsTaken += static_cast<long>(steps);
    if (!module_.optionStepsExceeded()) return {};
    const std::string where = Where(path);
    return errors::Fail(
        gofmt::Sprintf("working out the options takes more than %d steps%s",
                       module_.optionSteps, where.empty() ? where : " at " + where));
  }

  Status Bounded(const std::vector<DraftOption>& options, const std::vector<std::string>& path) const {
    if (options.size() <= kMaxOptions) return {};
    return errors::Fail(
        gofmt::Sprintf("more than %d options at %s", static_cast<int>(kMaxOptions), Where(path)));
  }

  // Records a recurring member cut at `target` with every named type being made whose options
  // depend on it: those for which `target` was followed before they were named.
  void NoteCut(const std::vector<std::string>& chain, const std::string& target) {
    for (const Making& m : making_) {
      auto outer = chain.begin() + static_cast<std::ptrdiff_t>(m.outer);
      if (std::find(chain.begin(), outer, target) != outer) m.cut->insert(target);
    }
  }

  // The options of a named type at `path`. A named type gives the same options, relative to
  // where it stands, wherever it is named, so they are made once and then placed: a graph whose
  // types each name the next twice costs its size, not two to the power of its depth. What a
  // type's options were made from is remembered: a type they follow that is in the chain of the
  // place naming it recurs there and is cut short, and one they cut short because the chain
  // where they were made held it is followed where the chain does not.
  Expected<std::vector<DraftOption>> Named(const std::string& target, const TypeRef& type,
                                           const std::vector<std::string>& path, std::vector<std::string>& chain,
                                           bool body, bool required, std::size_t depth) {
    const std::string above = optionPathToName(path);
    std::string key = target;
    key += body ? "\x01b" : "\x01q";
    key += required ? 'r' : 'o';
    key += above.empty() ? '0' : '1';
    auto found = memo_.find(key);
    auto in_chain = [&](const std::string& name) {
      return std::find(chain.begin(), chain.end(), name) != chain.end();
    };
    const bool reusable =
        found != memo_.end() &&
        std::none_of(chain.begin(), chain.end(),
                     [&](const std::string& c) { return found->second.reached.contains(c); }) &&
        std::all_of(found->second.cut.begin(), found->second.cut.end(), in_chain);
    if (!reusable) {
      Made made;
      // Below a named path the options are made under a stand-in for it, so that their names
      // (and the name of a null option at the type itself) come out as they would in place.
      std::vector<std::string> base;
      if (!above.empty()) base.emplace_back(kAbove);
      reached_.push_back(&made.reached);
      making_.push_back({&made.cut, chain.size()});
      above_.push_back(Absolute(path));
      chain.push_back(target);
      auto opts = Walk(type, base, chain, body, required, depth + 1);
      chain.pop_back();
      above_.pop_back();
      making_.pop_back();
      reached_.pop_back();
      if (!opts) return opts;
      made.options = std::move(*opts);
      found = memo_.insert_or_assign(key, std::move(made)).first;
    } else {
      const std::size_t merged = found->second.reached.size() * reached_.size();
      const std::size_t noted = found->second.cut.size() * making_.size();
      if (auto st = Step(merged + noted, path); !st) return std::unexpected(st.error());
      for (std::set<std::string>* reached : reached_) {
        reached->insert(found->second.reached.begin(), found->second.reached.end());
      }
      for (const std::string& cut : found->second.cut) NoteCut(chain, cut);
    }
    if (auto st = Step(found->second.options.size(), path); !st) return std::unexpected(st.error());
    std::vector<DraftOption> out;
    out.reserve(found->second.options.size());
    for (const DraftOption& relative : found->second.options) {
      DraftOption o = relative;
      o.Path = path;
      auto rest = relative.Path.begin();
      if (!above.empty()) ++rest;  // the stand-in
      o.Path.insert(o.Path.end(), rest, relative.Path.end());
      if (!above.empty()) o.Name = above + relative.Name.substr(kAbove.size());
      if (o.RequiredWithin >= 0) {
        o.RequiredWithin += static_cast<int>(path.size()) - (above.empty() ? 0 : 1);
      }
      out.push_back(std::move(o));
    }
    return out;
  }

  struct Made {
    std::vector<DraftOption> options;
    std::set<std::string> reached;  // every named type followed while making them
    std::set<std::string> cut;      // the named types of the chain above them that they cut short
  };
  // A named type whose options are being made, and the length of the chain above it.
  struct Making {
    std::set<std::string>* cut;
    std::size_t outer;
  };

  Expected<std::vector<DraftOption>> WalkOneOf(const OneOf& one, const std::vector<std::string>& path,
                                               std::vector<std::string>& chain, bool body, bool required,
                                               std::size_t depth) {
    std::vector<std::pair<std::size_t, TypeRef>> members;
    for (std::size_t n = 0; n < one.Types.size(); ++n) {
      const TypeRef& m = one.Types[n];
      if (m && m->IsPrimitive("null")) continue;
      members.emplace_back(n, m);
    }
    const bool removed_null = members.size() < one.Types.size();
    std::vector<DraftOption> out;
    if (members.empty()) {
      if (body && required) out.push_back(nullOption(path));
      return out;
    }
    if (members.size() == 1 && removed_null) {
      auto opts = Walk(members.front().second, path, chain, body, required, depth + 1);
      if (!opts) return opts;
      out = std::move(*opts);
      if (body && required) out.push_back(nullOption(path));
      return out;
    }

    std::vector<DraftOption> collected;
    std::vector<std::size_t> branch_of;  // the member number each collected option came from
    for (const auto& [n, member] : members) {
      std::string branch = "-";
      branch += std::to_string(n);
      auto opts = Walk(member, With(path, std::move(branch)), chain, body, required, depth + 1);
      if (!opts) return opts;
      for (DraftOption& o : *opts) {
        collected.push_back(std::move(o));
        branch_of.push_back(n);
      }
    }
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < collected.size(); ++i) groups[collected[i].Name].push_back(i);

    for (std::size_t i = 0; i < collected.size(); ++i) {
      auto g = groups.find(collected[i].Name);
      if (g == groups.end()) continue;
      const std::vector<std::size_t>& group = g->second;
      if (group.size() == 1) {
        out.push_back(std::move(collected[i]));
        groups.erase(g);
        continue;
      }
      std::vector<std::string> types;
      for (std::size_t k : group) types.push_back(collected[k].Typ);
      const DraftOption& first = collected[group.front()];
      DraftOption merged;
      merged.Name = g->first;
      merged.Typ = simplifyMultiType(types);
      merged.Path = first.Path;
      if (merged.Typ == first.Typ && group.size() == collected.size()) {
        // Every alternative gives this one value of one type: no branch needs choosing.
        for (std::size_t k = merged.Path.size(); k-- > 0;) {
          if (merged.Path[k].starts_with("-")) {
            merged.Path.erase(merged.Path.begin() + static_cast<std::ptrdiff_t>(k));
            break;
          }
        }
      } else if (path.size() < merged.Path.size()) {
        std::string branch = "-";
        for (std::size_t k = 0; k < group.size(); ++k) {
          if (k > 0) branch += ',';
          branch += std::to_string(branch_of[group[k]]);
        }
        merged.Path[path.size()] = branch;
      }
      out.push_back(std::move(merged));
      groups.erase(g);
    }
    if (removed_null && body && required) out.push_back(nullOption(path));
    return out;
  }

  const Module& module_;
  std::map<std::string, Made> memo_;
  std::vector<std::set<std::string>*> reached_;
  std::vector<Making> making_;
  std::vector<std::vector<std::string>> above_;  // where each named type being made stands
};

}  // namespace

std::string ValueText(const nlohmann::ordered_json& value) { return GoText(value); }

bool IsGlobalFlagName(std::string_view name) {
  static constexpr std::string_view kGlobal[] = {
      "server",       "context",          "config", "headers", "retry",   "interval",    "insecure",
      "certificates", "follow-redirects", "raw",    "quiet",   "human",   "output-file", "verbose",
      "traffic",      "server-type",      "json",   "bash",    "no-data", "ttl"};
  return std::find(std::begin(kGlobal), std::end(kGlobal), name) != std::end(kGlobal);
}

DraftOption nullOption(const std::vector<std::string>& path) {
  DraftOption o;
  std::string name = optionPathToName(path);
  o.Name = (name.empty() ? std::string("body") : name) + "-null";
  o.Typ = "null";
  o.Path = path;
  o.Nullable = true;
  o.Desc = "Set this field to null.";
  return o;
}

std::string optionPathToName(const std::vector<std::string>& path) {
  std::string out;
  bool first = true;
  for (const std::string& e : path) {
    if (e.starts_with("-") || e.starts_with("[") || e.starts_with("{")) continue;
    if (!first) out += '-';
    first = false;
    out += e;
  }
  return out;
}

std::string simplifyMultiType(const std::vector<std::string>& types) {
  std::vector<std::string> distinct;
  for (const std::string& t : types) {
    if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(t);
  }
  return JoinPath(distinct, "|");
}

void setMetadata(DraftOption& option, std::string_view description, const std::vector<std::string>& values,
                 bool required, bool deprecated, std::string_view deprecated_version,
                 std::string_view deprecated_sunset, std::string_view deprecated_description) {
  if (option.Desc.empty()) option.Desc = description;
  if (option.Values.empty()) option.Values = values;
  if (required && option.Typ != "null") option.Required = true;
  if (deprecated) option.Deprecated = true;
  if (option.DeprecatedVersion.empty()) option.DeprecatedVersion = deprecated_version;
  if (option.DeprecatedSunset.empty()) option.DeprecatedSunset = deprecated_sunset;
  if (option.DeprecatedDescription.empty()) option.DeprecatedDescription = deprecated_description;
}

Expected<std::vector<DraftOption>> Module::createOptionsFromTypeWithNull(
    const TypeRef& type, const std::vector<std::string>& path, const std::vector<std::string>& chain,
    bool body, bool required) const {
  std::vector<std::string> followed = chain;
  return Walker(*this).Walk(type, path, followed, body, required, 0);
}

Expected<DraftOptions> Module::buildOperationOptions(std::string_view path_template,
                                                     const std::vector<Parameter>& path_parameters,
                                                     const std::vector<Parameter>& query_parameters,
                                                     const TypeRef& body) const {
  DraftOptions options;
  optionStepsTaken = 0;

  const std::vector<std::string_view> parts = ascii::Split(path_template, '/');
  std::size_t cursor = 0;
  std::size_t left_in_part = 0;
  std::string remembered;
  for (std::size_t i = 0; i < path_parameters.size(); ++i) {
    const Parameter& p = path_parameters[i];
    if (!p.Type || !p.Type->IsPrimitive("string")) {
      log::Verbosef("unsupported path-parameter type %s treated as string", TypeName(p.Type));
    }
    // A segment may hold more than one variable ("{from}-{to}"): each takes its own turn.
    if (left_in_part > 0) {
      --left_in_part;
    } else {
      while (cursor < parts.size()) {
        std::string_view part = parts[cursor++];
        if (const std::size_t held = utils::SegmentVariables(part).size(); held > 0) {
          left_in_part = held - 1;
          break;
        }
        remembered = part;
      }
    }
    DraftOption o;
    if (p.Name.ends_with("Id") || (p.Name.ends_with("id") && !remembered.empty())) {
      o.Name = Singularize(remembered) + "Id";
      if (p.Name != o.Name) o.Aliases.push_back(p.Name);
      remembered.clear();
    } else {
      o.Name = p.Name;
    }
    o.Typ = "string";
    o.Path = {p.Name};
    o.Desc = p.Description;
    o.Required = true;
    if (i + 1 == path_parameters.size()) {
      if (utils::EndsInPathVariable(path_template)) {
        o.AsArgument = true;
      } else if (path_parameters.size() == 1) {
        const std::string below = NormalisePath(path_template) + "/X";
        bool exists = pathExists(below);
        std::size_t first = below.find("/X");
        if (!exists && first != below.rfind("/X")) {
          std::string without = below;
          without.erase(first, 2);
          exists = pathExists(without);
        }
        o.AsArgument = !exists;
      }
    }
    options.Path.push_back(std::move(o));
  }

  options.HasQuery = !query_parameters.empty();
  for (const Parameter& q : query_parameters) {
    auto opts = createOptionsFromTypeWithNull(q.Type, {q.Name}, {}, false, false);
    if (!opts) return std::unexpected(opts.error());
    for (DraftOption& o : *opts) {
      setMetadata(o, q.Description, {}, q.Required, q.Deprecated, q.DeprecatedVersion, q.DeprecatedSunset,
                  q.DeprecatedDescription);
      if (q.Required) o.RequiredWithin = 0;
      options.Query.push_back(std::move(o));
    }
  }

  if (body && !body->IsPrimitive("unknown")) {
    options.HasBody = true;
    auto opts = createOptionsFromTypeWithNull(body, {}, {}, true, false);
    if (!opts) {
      // The path and query flags are made; the body, whose flags cannot all be spelled out,
      // is given whole instead.
      options.BodyLeftOut = opts.error().message();
      return options;
    }
    options.Body = std::move(*opts);
    for (DraftOption& o : options.Body) {
      if (o.Name.empty()) o.Name = o.Typ == "binary" ? "file" : "body";
    }
  }
  return options;
}

Status handleOptionNameCollision(DraftOptions& options, std::string_view prefix) {
  using Registry = std::map<std::string, DraftOption*>;
  Registry path, query, body;
  std::vector<Error> duplicates;
  auto enrol = [&](std::vector<DraftOption>& list, Registry& registry, const char* kind) {
    for (DraftOption& o : list) {
      std::vector<std::string> names = {o.Name};
      names.insert(names.end(), o.Aliases.begin(), o.Aliases.end());
      for (const std::string& n : names) {
        if (!registry.emplace(n, &o).second) {
          duplicates.push_back(Error(gofmt::Sprintf("duplicate %s parameter: %q", kind, o.Name)));
        }
      }
    }
  };
  enrol(options.Path, path, "path");
  enrol(options.Query, query, "query");
  enrol(options.Body, body, "body");
  if (!duplicates.empty()) {
    std::string text;
    for (std::size_t i = 0; i < duplicates.size(); ++i) {
      if (i > 0) text += '\n';
      text += duplicates[i].message();
    }
    return errors::Fail(Error::WrapAll(text, duplicates));
  }
  if (path.contains("")) return errors::Fail("nameless path-options are not allowed");
  if (query.contains("")) return errors::Fail("nameless query-options are not allowed");
  if (body.contains("")) return errors::Fail("nameless body-options are not allowed");

  auto global_rename = [&](DraftOption& o, std::string& n) {
    if (!IsGlobalFlagName(n)) return;
    o.Name = std::string(prefix) + "-" + n;
    n = o.Name;
  };
  // Names are visited in byte order, so that a collision error leaves the same renames behind
  // on every run.
  for (auto& [registered, o] : path) {
    if (o->AsArgument) continue;
    std::string n = registered;
    global_rename(*o, n);
    if (auto q = query.find(n); q != query.end()) {
      if (q->second->Name != n) {
        return errors::Fail(
            gofmt::Sprintf("query-option %q has an invalid, colliding alias %q", q->second->Name, n));
      }
      q->second->Name += "-in-query";
    }
    if (auto b = body.find(n); b != body.end()) {
      if (b->second->Name != n) {
        return errors::Fail(
            gofmt::Sprintf("body-option %q has an invalid, colliding alias %q", b->second->Name, n));
      }
      b->second->Name += "-in-body";
    }
  }
  for (auto& [registered, o] : query) {
    std::string n = registered;
    global_rename(*o, n);
    if (auto b = body.find(n); b != body.end()) {
      if (o->Name != n) {
        return errors::Fail(gofmt::Sprintf("query-option %q has an invalid, colliding alias %q", o->Name, n));
      }
      if (b->second->Name != n) {
        return errors::Fail(
            gofmt::Sprintf("body-option %q has an invalid, colliding alias %q", b->second->Name, n));
      }
      o->Name += "-in-query";
      b->second->Name += "-in-body";
    }
  }
  for (auto& [registered, o] : body) {
    if (IsGlobalFlagName(registered)) o->Name = std::string(prefix) + "-" + registered;
  }
  return {};
}

}  // namespace kivo::cmd
