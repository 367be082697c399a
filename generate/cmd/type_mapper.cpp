/*
 * Turns the parsed form of an API description into modules of operation records from which
 * commands are made. The small methods of the mapper build an immutable type graph bottom up, and
 * the module method then runs over the finished named types and operations: it filters them, has
 * draft options built from the graph, settles name clashes and freezes the result into the arena.
 * Named types and paths must be registered before the first options are built, because building
 * them looks both up. Problems with one operation do not stop the others: they go to the record
 * itself, to the optional message callback, or to an error list that the caller has to ask for at
 * the end.
 */
#include "generate/cmd/type_mapper.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "generate/cmd/naming.h"
#include "pkg/utils/casing.h"
#include "platform/ascii/ascii.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::cmd {
namespace {

// Types are never changed once made, so each primitive is made once and shared: a large
// description has one for nearly every property.
TypeRef Prim(std::string_view name) {
  // Built on the first call and kept for the life of the process, so the references handed out
  // share these few objects.
  static const std::vector<TypeRef> made = [] {
    std::vector<TypeRef> out;
    for (const char* n : {"binary", "bool", "float32", "float64", "int", "null", "string", "unknown"}) {
      out.push_back(MakeType(Primitive{n}));
    }
    return out;
  }();
  for (const TypeRef& t : made) {
    if (t->IsPrimitive(name)) return t;
  }
  // A name outside the list still gives a correct type, merely one that is not shared, so
  // comparisons of primitives must go by name and not by pointer.
  return MakeType(Primitive{std::string(name)});
}

// A lookup in one of the path lists: the exact text first, then the text cut at each "/" from
// the right followed by "/*"; the first entry found decides.
template <typename Value>
const std::pair<const std::string, Value>* FindPathEntry(const std::map<std::string, Value, std::less<>>& list,
                                                         std::string_view path) {
  if (auto it = list.find(path); it != list.end()) return &*it;
  // A slash at position 0 must end the search, since cut - 1 would wrap around to the largest size
  // and start again from the right.
  for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos;
       cut = cut == 0 ? std::string_view::npos : path.rfind('/', cut - 1)) {
    std::string key(path.substr(0, cut));
    key += "/*";
    if (auto it = list.find(key); it != list.end()) return &*it;
    if (cut == 0) break;
  }
  return nullptr;
}

// The form in which the path lists below are written: no prefix, and X where the template has a
// variable. A raw template has to pass through here before it is looked up in them.
std::string StrippedNormalised(std::string_view path) { return NormalisePath(StripPathPrefix(path)); }

// Only the presence of a key counts; the value is there because the lookup works on maps. The
// transparent comparison lets a string_view be looked up without making a string first.
const std::map<std::string, bool, std::less<>>& IgnoredPaths() {
  static const std::map<std::string, bool, std::less<>> list = [] {
    std::map<std::string, bool, std::less<>> m;
    for (const char* p :
         {"apps/X/reloads/logs", "apps/X/reloads/logs/X", "data-files/actions/change-space",
          "search/recents/X", "spaces/X/shares", "spaces/X/shares/X", "login", "login/*", "logout",
          ".well-known/oauth-authorization-server", "oauth/*", "temp-contents", "temp-contents/*", "notes",
          "notes/X", "notes/X/*", "notes/relations/*", "notes-snapshots", "notes-snapshots/*"}) {
      m.emplace(p, true);
    }
    return m;
  }();
  return list;
}

// An entry here settles the matter for its path: a method it does not name is refused, and the
// list for every method is not asked. Adding a path to both lists therefore has no effect beyond
// the methods given here.
const std::map<std::string, std::set<std::string>, std::less<>>& IncludeByMethod() {
  static const std::map<std::string, std::set<std::string>, std::less<>> list = {
      {"automations/X/runs/X/actions/export", {"POST"}},
      {"transports/email-config", {"GET", "PATCH", "DELETE"}},
      {"tenants", {"POST"}},
      {"tenants/X", {"GET", "PATCH"}},
  };
  return list;
}

// Paths taken in whatever their method. A literal segment and a variable are different keys:
// "tenants/me" is listed here, while "tenants/X" is in the list by method, and neither matches the
// other.
const std::map<std::string, bool, std::less<>>& IncludeEveryMethod() {
  static const std::map<std::string, bool, std::less<>> list = [] {
    std::map<std::string, bool, std::less<>> m;
    for (const char* p : {"collections/X/actions/change-visibility",
                          "data-files",
                          "data-files/X",
                          "data-files/X/folder-stats",
                          "data-files/X/actions/*",
                          "data-files/actions/*",
                          "data-files/connections",
                          "data-files/connections/*",
                          "data-files/quotas",
                          "data-files/space-stats",
                          "glossaries",
                          "glossaries/X",
                          "glossaries/actions/import",
                          "glossaries/X/actions/export",
                          "glossaries/X/actions/import",
                          "glossaries/X/imports/X",
                          "glossaries/X/imports",
                          "glossaries/X/categories",
                          "glossaries/X/categories/X",
                          "glossaries/X/terms",
                          "glossaries/X/terms/X",
                          "glossaries/X/terms/X/links",
                          "glossaries/X/terms/X/revisions",
                          "glossaries/X/terms/X/actions/change-status",
                          "tenants/me",
                          "tenants/X/actions/deactivate",
                          "tenants/X/actions/reactivate",
                          "transports/email-config/actions/send-test-email",
                          "transports/email-config/actions/validate",
                          "transports/email-config/actions/verify-connection",
                          "web-integrations",
                          "web-integrations/X"}) {
      m.emplace(p, true);
    }
    return m;
  }();
  return list;
}

// The objects a response type stands for, following each named type at most once along a
// chain (each member gets its own copy of the chain). The budget ends graphs that name the
// same types over and over.
void ResponseObjects(const cmd::Module& module, const TypeRef& t, std::set<std::string> followed,
                     std::vector<const cmd::Object*>& out, long& budget) {
  // The budget is shared by the whole walk through the reference, and a null type costs nothing.
  // Once it drops below zero the remaining calls return at once, and the negative value tells the
  // caller that the list of objects is incomplete.
  if (!t || --budget < 0) return;
  if (const cmd::Object* o = t->As<cmd::Object>()) {
    // The pointers refer into the type graph and own nothing, so they may be used only while the
    // graph is alive. Types of other kinds, such as arrays and primitives, add no object.
    out.push_back(o);
  } else if (const cmd::AllOf* a = t->As<cmd::AllOf>()) {
    for (const TypeRef& m : a->Types) ResponseObjects(module, m, followed, out, budget);
  } else if (const cmd::OneOf* one = t->As<cmd::OneOf>()) {
    for (const TypeRef& m : one->Types) ResponseObjects(module, m, followed, out, budget);
  } else if (const cmd::Reference* r = t->As<cmd::Reference>()) {
    // A name already followed on this chain ends the branch, so a type that contains itself
    // terminates. Siblings have their own copies of the set, so the same type may still be reached
    // once through each of them.
    if (!followed.insert(r->Target).second) return;
    auto it = module.NamedTypes.find(r->Target);
    if (it != module.NamedTypes.end()) ResponseObjects(module, it->second, std::move(followed), out, budget);
  }
}

// True for an array, or for a choice between null and exactly one other member that is itself such
// a type. A named type is not followed here, so a reference to an array type gives false. The
// depth limit bounds nested choices.
bool IsArrayForList(const TypeRef& t, int depth = 0) {
  if (!t || depth > 64) return false;
  if (t->As<cmd::ArrayOf>()) return true;
  if (const cmd::OneOf* one = t->As<cmd::OneOf>()) {
    std::vector<TypeRef> rest;
    for (const TypeRef& m : one->Types) {
      if (!(m && m->IsPrimitive("null"))) rest.push_back(m);
    }
    // The first test demands that a null was really dropped. One of [null, array] leaves 1 of 2
    // members and passes; one of [array] leaves 1 of 1 and fails, as does [null, array, array]
    // with 2 left.
    return rest.size() < one->Types.size() && rest.size() == 1 && IsArrayForList(rest.front(), depth + 1);
  }
  return false;
}

// A response counts as a list when each object it stands for has a "data" property that holds an
// array. One object without it, as one part of a combined type, makes the answer false. Only the
// response under the exact status text "200" is looked at.
bool IsListResponse(const cmd::Module& module, const grell::Operation<TypeRef>& op) {
  auto it = op.Responses.find("200");
  if (it == op.Responses.end() || !it->second) return false;
  std::vector<const cmd::Object*> objects;
  long budget = 100000;
  ResponseObjects(module, it->second, {}, objects, budget);
  // Without this test a response with no objects would pass the loop below untouched and count as
  // a list. An exhausted budget also means no, since objects not reached could have failed the
  // test.
  if (objects.empty() || budget < 0) return false;
  for (const cmd::Object* o : objects) {
    const cmd::ObjectProperty* data = nullptr;
    for (const cmd::ObjectProperty& p : o->Properties) {
      if (p.Name == "data") {
        data = &p;
        break;
      }
    }
    if (!data || !IsArrayForList(data->Type)) return false;
  }
  return true;
}

// Two POST paths are binary whatever their responses say. For the rest, the first status that
// reads as a number from 200 to 299 decides alone: with JSON under "200" and binary under "201"
// the answer is false.
bool HasBinaryResponse(const grell::Operation<TypeRef>& op) {
  if (op.Method == "POST") {
    // The whole normalised path is compared here, prefix and leading slash included, unlike in the
    // path lists above.
    const std::string normalised = NormalisePath(op.PathTemplate);
    if (normalised == "/zam/app/X/export/X" || normalised == "/api/v1/apps/X/export") return true;
  }
  // std::map keeps the status texts in ascending byte order.
  for (const auto& [status, type] : op.Responses) {
    // from_chars accepts no leading plus sign, so one is taken off first. The number must then use
    // up the whole text: "default" yields no number and "2XX" stops after the 2, so both are
    // passed over.
    std::string_view s = status;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int code = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), code);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) continue;
    if (code < 200 || code > 299) continue;
    // Returns on the first success status even when it has no type, which gives false; later ones
    // are not considered.
    return type && type->IsPrimitive("binary");
  }
  return false;
}

// Reads as much as it can and reports the first problem through `error`, which must be empty on
// entry because later problems are noted only while it is. A bad element is dropped, whereas a
// field of the wrong kind stays empty and its element is kept, so a result and an error can come
// back together.
std::vector<ReplacedBy> DecodeReplacedBy(std::string_view raw, std::string& error) {
  std::vector<ReplacedBy> out;
  // The last argument turns exceptions off; bad text then comes back as a discarded value, which
  // has to be tested before anything else is done with it.
  nlohmann::json v = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, false);
  if (v.is_discarded()) {
    error = "invalid JSON in x-kivo-replaced-by";
    return out;
  }
  if (v.is_null()) return out;
  if (!v.is_array()) {
    error = gofmt::Sprintf("cannot unmarshal %s into a list of replacements", std::string(v.type_name()));
    return out;
  }
  for (const auto& e : v) {
    if (e.is_null()) {
      // A null element keeps its place as an empty replacement and is not an error.
      out.emplace_back();
      continue;
    }
    if (!e.is_object()) {
      if (error.empty())
        error = gofmt::Sprintf("cannot unmarshal %s into a replacement", std::string(e.type_name()));
      continue;
    }
    ReplacedBy r;
    for (const auto& [k, m] : e.items()) {
      // Keys match without regard to case. Should an object hold two spellings of one key, the
      // later in byte order wins, as this JSON type iterates its keys sorted: "namespace"
      // overrides "Namespace".
      const std::string lower = ascii::Lower(k);
      std::string* field = lower == "uniqueidentifier" ? &r.UniqueIdentifier
                           : lower == "namespace"      ? &r.Namespace
                                                       : nullptr;
      if (!field) continue;
      if (m.is_string()) {
        *field = m.get<std::string>();
      } else if (!m.is_null() && error.empty()) {
        error = gofmt::Sprintf("cannot unmarshal %s into the text %s of a replacement",
                               std::string(m.type_name()), k);
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// An Option holds views only, so each text and list is put in the arena and the draft may be
// destroyed afterwards. RequiredWithin is kept only for a required option and is squeezed into 16
// bits: a draft value of 2 stays 2, a negative one becomes 0, and 70000 becomes 65535 instead of
// wrapping to 4464. The draft's Untyped text has no counterpart here, so it must be reported
// before freezing.
Option Freeze(Arena& arena, const DraftOption& d) {
  return Option{.Name = arena.Store(d.Name),
                .Aliases = arena.StoreList(d.Aliases),
                .Typ = arena.Store(d.Typ),
                .Path = arena.StoreList(d.Path),
                .AsArgument = d.AsArgument,
                .Nullable = d.Nullable,
                .Desc = arena.Store(d.Desc),
                .Values = arena.StoreList(d.Values),
                .Required = d.Required,
                .Deprecated = d.Deprecated,
                .Experimental = d.Experimental,
                .Hidden = d.Hidden,
                .RequiredWithin = static_cast<std::uint16_t>(
                    d.Required && d.RequiredWithin > 0 ? std::min(d.RequiredWithin, int{UINT16_MAX}) : 0),
                .DeprecatedVersion = arena.Store(d.DeprecatedVersion),
                .DeprecatedSunset = arena.Store(d.DeprecatedSunset),
                .DeprecatedDescription = arena.Store(d.DeprecatedDescription)};
}

// The vector only gathers the records; the span returned is the one the arena gives for them.
OptionList FreezeList(Arena& arena, const std::vector<DraftOption>& list) {
  std::vector<Option> out;
  out.reserve(list.size());
  for (const DraftOption& d : list) out.push_back(Freeze(arena, d));
  return arena.StoreOptions(std::move(out));
}

}  // namespace

// Stored in normalised form so that templates differing only in the names of their variables count
// as the same path. Building options relies on this lookup to decide whether a last path parameter
// can be a plain argument.
void Module::addPath(std::string_view path_template) { pathLookup.insert(NormalisePath(path_template)); }

// An absent query or body list must stay a default span, because Options tells absent from present
// by the data pointer. A draft that holds options without its flag set still counts as having the
// list. Path options have no such distinction and are always frozen.
Options FreezeOptions(Arena& arena, const DraftOptions& draft) {
  Options o;
  o.Path = FreezeList(arena, draft.Path);
  if (draft.HasQuery || !draft.Query.empty()) o.Query = FreezeList(arena, draft.Query);
  if (draft.HasBody || !draft.Body.empty()) o.Body = FreezeList(arena, draft.Body);
  return o;
}

bool ignorePath(std::string_view path_template) {
  return FindPathEntry(IgnoredPaths(), StrippedNormalised(path_template)) != nullptr;
}

namespace {

// The entry of the ignored paths that leaves `path_template` out, in words for the user.
std::string IgnoredBecause(std::string_view path_template) {
  const auto* entry = FindPathEntry(IgnoredPaths(), StrippedNormalised(path_template));
  return entry ? gofmt::Sprintf("paths like %q get no command", entry->first) : std::string();
}

}  // namespace

// Works on the raw template, whose leading slash makes the first part empty: "/zam/log/x" splits
// into "", "zam", "log" and "x", and part 2 is the word tested. Whole segments are compared, so
// the entry "appcomponent" has no bearing on "/zam/app".
bool ignoreZAMPath(std::string_view path_template) {
  static constexpr std::string_view kIgnored[] = {"log",
                                                  "lock",
                                                  "about",
                                                  "event",
                                                  "license",
                                                  "failover",
                                                  "mimetype",
                                                  "odaglink",
                                                  "systeminfo",
                                                  "systemrule",
                                                  "appseedinfo",
                                                  "odagrequest",
                                                  "odagservice",
                                                  "syncsession",
                                                  "tempcontent",
                                                  "appcomponent",
                                                  "binarydelete",
                                                  "notification",
                                                  "proxyservice",
                                                  "usersynctask",
                                                  "engineservice",
                                                  "fileextension",
                                                  "filereference",
                                                  "loadbalancing",
                                                  "odaglinkusage",
                                                  "sharedcontent",
                                                  "odagmodelgroup",
                                                  "servernoderole",
                                                  "servicecluster",
                                                  "appcontentquota",
                                                  "odagenginegroup",
                                                  "printingservice",
                                                  "eventoperational",
                                                  "schedulerservice",
                                                  "repositoryservice",
                                                  "analyticconnection",
                                                  "licenseaccessusage",
                                                  "systemnotification",
                                                  "virtualproxyconfig",
                                                  "externalprogramtask",
                                                  "servernodeheartbeat",
                                                  "fileextensionwhitelist",
                                                  "servernoderegistration",
                                                  "userdirectoryconnector",
                                                  "certificatedistribution",
                                                  "proxyservicecertificate",
                                                  "servernodeconfiguration",
                                                  "usersynctaskoperational",
                                                  "binarysyncruleevaluation",
                                                  "externalprogramtaskoperational"};
  const std::vector<std::string_view> parts = ascii::Split(path_template, '/');
  // Guards the reads of part 2 below; a template this short is never ignored.
  if (parts.size() < 3) return false;
  for (std::string_view word : kIgnored) {
    if (parts[2] == word) return true;
  }
  // Apps as such keep their commands and only three literal actions are left out:
  // "/zam/app/import" is ignored, while in "/zam/app/{id}" part 3 is a variable and passes.
  if (parts[2] == "app" && parts.size() > 3) {
    return parts[3] == "import" || parts[3] == "importfolder" || parts[3] == "replace";
  }
  return false;
}

// Lifts only the filter on private and experimental operations. The list by method is asked first
// and, if it has an entry, answers alone: for "tenants" POST gives true and GET gives false.
// Methods are compared exactly, in upper case.
bool includeAnyway(std::string_view path_template, std::string_view method) {
  const std::string path = StrippedNormalised(path_template);
  if (const auto* methods = FindPathEntry(IncludeByMethod(), path))
    return methods->second.contains(std::string(method));
  return FindPathEntry(IncludeEveryMethod(), path) != nullptr;
}

TypeRef TypeMapper::Array(TypeRef element) { return MakeType(ArrayOf{std::move(element)}); }
TypeRef TypeMapper::Binary(bool) { return Prim("binary"); }
TypeRef TypeMapper::Boolean() { return Prim("bool"); }
TypeRef TypeMapper::Integer() { return Prim("int"); }
// A fraction: an int flag would refuse 0.5, and a float32 one would send 16777217 as 16777216.
TypeRef TypeMapper::Number() { return Prim("float64"); }
TypeRef TypeMapper::Null() { return Prim("null"); }
TypeRef TypeMapper::String() { return Prim("string"); }
TypeRef TypeMapper::Unknown() { return Prim("unknown"); }
// A null type stands for no value at all: an operation with a null body gets no body options. It
// must not end up inside another type that options are made from, since walking a null type is an
// error.
TypeRef TypeMapper::Void() { return nullptr; }
TypeRef TypeMapper::Map(TypeRef value) { return MakeType(cmd::Map{std::move(value)}); }
// Holds the name only, so a type can be mentioned before it is defined and can refer to itself.
// The name is resolved in NamedTypes when options are built, and one that is not found there fails
// at that point, not here.
TypeRef TypeMapper::Reference(std::string_view type_name) {
  return MakeType(cmd::Reference{std::string(type_name)});
}

// A given base decides the type; only an empty base lets the first value choose. A base that is
// none of those named, such as "boolean", leaves the target null, which the option walk turns into
// an option taking JSON.
TypeRef TypeMapper::Enum(std::string_view base, const std::vector<grell::Value>& values) {
  TypeRef target;
  if (base == "int" || base == "integer") {
    target = Prim("int");
  } else if (base == "number") {
    target = Prim("float64");
  } else if (base == "string") {
    target = Prim("string");
  } else if (base.empty()) {
    // The conditional yields a temporary copy whose life the reference extends to the end of this
    // block. With no values it is a null value, which falls through to "unknown". Later values are
    // not looked at, so [1, "a"] is typed as int.
    const grell::Value& first = values.empty() ? grell::Value() : values.front();
    if (first.is_number_integer()) {
      target = Prim("int");
    } else if (first.is_number_float()) {
      target = Prim("float32");
    } else if (first.is_string()) {
      target = Prim("string");
    } else {
      target = Prim("unknown");
    }
  }
  return MakeType(cmd::Enum{std::move(target), values});
}

// "any" is treated like "all", so the options of all its members are offered together. "one" keeps
// its members apart, and their order matters because option paths refer to a branch by its number.
// An unknown kind is recorded as an error and yields null, and the mapping goes on.
TypeRef TypeMapper::Join(std::string_view kind, std::vector<TypeRef> members) {
  if (kind == "all" || kind == "any") return MakeType(AllOf{std::move(members)});
  if (kind == "one") return MakeType(OneOf{std::move(members)});
  addError(gofmt::Errorf("unknown 'ofType': %s", kind));
  return nullptr;
}

TypeRef TypeMapper::Object(std::vector<grell::ObjectProperty<TypeRef>> properties) {
  // Inside the class the plain name Object means this method, so the type needs its namespace; the
  // same holds for Map, Reference, Enum and Module.
  cmd::Object o;
  o.Properties.reserve(properties.size());
  for (auto& p : properties) {
    std::shared_ptr<const ObjectProperty::DeprecationTexts> deprecation;
    // The three texts are allocated only when at least one is set; a property without them carries
    // a null pointer, for which the option walk substitutes empty texts.
    if (!p.DeprecatedVersion.empty() || !p.DeprecatedSunset.empty() || !p.DeprecatedDescription.empty()) {
      deprecation = std::make_shared<const ObjectProperty::DeprecationTexts>(ObjectProperty::DeprecationTexts{
          std::move(p.DeprecatedVersion), std::move(p.DeprecatedSunset), std::move(p.DeprecatedDescription)});
    }
    o.Properties.push_back(ObjectProperty{.Name = std::move(p.Name),
                                          .Description = std::move(p.Description),
                                          .Deprecated = p.Deprecated,
                                          .Type = std::move(p.Type),
                                          .Default = std::move(p.Default),
                                          .Required = !p.Optional,
                                          .ReadOnly = p.ReadOnly,
                                          .Deprecation = std::move(deprecation)});
  }
  return MakeType(std::move(o));
}

// Produces one record for each operation that passes the filters, in the order given. Failures
// while building options or settling names do not drop the operation. The result is null when
// nothing passes, so a caller must test it before use.
ModulePtr TypeMapper::Module(std::string_view module_name, std::vector<grell::NamedType<TypeRef>> named_types,
                             std::vector<grell::Operation<TypeRef>> operations) {
  auto module = std::make_unique<cmd::Module>();
  module->Name = module_name;
  module->optionSteps = optionSteps_;
  // Of two named types with the same name the later one replaces the earlier.
  for (auto& nt : named_types) module->NamedTypes[nt.Name] = nt.Type;
  // All paths go in before any options are built, those of operations skipped below included. For
  // "/apps/{appId}/data" the option builder asks whether "/apps/X/data/X" exists, and filling the
  // lookup inside the main loop would make the answer depend on the order of the operations.
  for (const auto& op : operations) module->addPath(op.PathTemplate);
  // Put before an option name that clashes with a global flag: with the prefix "app", an option
  // "server" becomes "app-server".
  const std::string prefix = Singularize(module_name);

  // The paths that never get a command are named where someone reads what a conversion says,
  // as the converter names the paths it leaves out: a command that a user looks for and does
  // not find has a reason on record.
  auto ignored = [&](const grell::Operation<TypeRef>& op) {
    return module_name == "zam" ? ignoreZAMPath(op.PathTemplate) : ignorePath(op.PathTemplate);
  };
  if (say_) {
    std::set<std::string> seen;
    std::string lines;
    for (const auto& op : operations) {
      if (op.Method == "HEAD" || !ignored(op)) continue;
      std::string line = gofmt::Sprintf("  %s %s: %s\n", op.Method, op.PathTemplate,
                                        module_name == "zam" ? "its path is on the list of paths that get no command"
                                                             : IgnoredBecause(op.PathTemplate));
      // Lines are kept once each, so the same method and path given twice is reported and counted
      // once. The set only detects repeats; the text keeps the order of the operations.
      if (seen.insert(line).second) lines += line;
    }
    if (!seen.empty()) {
      say_((seen.size() == 1
                ? gofmt::Sprintf("Warning: 1 operation of %q gets no command: its path is left out\n", module_name)
                : gofmt::Sprintf("Warning: %d operations of %q get no command: their paths are left out\n",
                                 seen.size(), module_name)) +
           lines);
    }
  }

  for (const auto& op : operations) {
    if (op.Method == "HEAD") continue;
    if (ignored(op)) continue;
    if (module_name != "zam") {
      // Each mark needs its own permission: an operation both private and experimental is dropped
      // if only one of the two is allowed, unless the include lists name it. The zam module does
      // not filter by these marks.
      if (((op.Private && !includePrivate_) || (op.Experimental && !includeExperimental_)) &&
          !includeAnyway(op.PathTemplate, op.Method)) {
        continue;
      }
    }

    std::vector<Parameter> path_params;
    for (const auto& p : op.PathParameters) {
      Parameter param;
      param.Name = p.Name;
      param.Description = p.Description;
      param.Type = p.Type;
      // A path cannot be filled in without its variables, so there is no optional flag to carry
      // over as there is for query parameters.
      param.Required = true;
      path_params.push_back(std::move(param));
    }
    std::vector<Parameter> query_params;
    for (const auto& p : op.QueryParameters) {
      query_params.push_back(Parameter{.Name = p.Name,
                                       .Description = p.Description,
                                       .Type = p.Type,
                                       .Required = !p.Optional,
                                       .Deprecated = p.Deprecated,
                                       .DeprecatedVersion = p.DeprecatedVersion,
                                       .DeprecatedSunset = p.DeprecatedSunset,
                                       .DeprecatedDescription = p.DeprecatedDescription,
                                       .Experimental = p.Experimental});
    }

    DraftOptions options;
    std::string options_error;
    auto built = module->buildOperationOptions(op.PathTemplate, path_params, query_params, op.Body);
    // There are two degrees of failure. If only the body's options cannot be made, the build still
    // succeeds, with path and query options and the reason in BodyLeftOut. If a query parameter
    // fails, the whole build fails and `options` stays empty. Either way the reason ends up in the
    // record's OptionsError.
    if (built) {
      options = std::move(*built);
      if (!options.BodyLeftOut.empty()) {
        // The command runs with its body given whole, and says so when none is.
        options_error = gofmt::Sprintf("could not build body options for %q: %s; give the body with --file or on "
                                       "standard input",
                                       op.Name, options.BodyLeftOut);
        if (say_) say_(options_error + "\n");
      }
    } else {
      // The operation is still made, without options, so that its command exists and says
      // what it needs when run.
      options_error = gofmt::Sprintf("could not build options for %q: %s", op.Name, built.error().message());
      if (say_) say_(options_error + "\n");
    }
    // A body of any value of a known media type has no flags to spell it out: it is given
    // whole (--file or the input), never left out of the request.
    if (op.Body && op.Body->IsPrimitive("unknown") && !op.ContentType.empty()) options.HasBody = true;
    // Has to run before the collision check, so that names changed or added by the configuration
    // are checked and renamed like the rest.
    if (optionConfig_) optionConfig_->Configure(op.PathTemplate, op.Method, options);
    if (auto st = handleOptionNameCollision(options, prefix); !st) {
      // The operation is still recorded, possibly with some of its options already renamed; the
      // error shows up only through GetParseError.
      addError(gofmt::Errorf("error when handling option-name collisions for %q (%s %s): %w", op.Name,
                             op.Method, op.PathTemplate, st.error()));
    }
    // Comes after the renaming so that the message names the flag as the user will type it. Path
    // options are left out because they are always plain strings.
    if (say_) {
      for (const auto* list : {&options.Query, &options.Body}) {
        for (const DraftOption& o : *list) {
          if (o.Untyped.empty()) continue;
          say_(gofmt::Sprintf("could not type an option of %q: --%s takes a JSON value: %s\n", op.Name, o.Name,
                              o.Untyped));
        }
      }
    }

    // The cheap tests come first and spare the walk through the response type. GET on "/apps" can
    // be a list, while GET on "/apps/{appId}" is taken as a single item whatever it returns.
    const bool is_list =
        op.Method == "GET" && !utils::EndsInPathVariable(op.PathTemplate) && IsListResponse(*module, op);

    std::vector<Replacement> replacements;
    if (const std::string* raw = op.Extensions.Find("x-kivo-replaced-by")) {
      std::string error;
      for (const ReplacedBy& r : DecodeReplacedBy(*raw, error)) {
        replacements.push_back(
            Replacement{.ReplacedBy = {}, .UniqueIdentifier = arena_->Store(r.UniqueIdentifier)});
      }
      // A malformed extension is only reported; the replacements that could be read are already in
      // the list.
      if (!error.empty() && say_)
        say_(gofmt::Sprintf("could not unmarshal x-kivo-replaced-by for %q: %s\n", op.Name, error));
    }

    // The records hold views, and the operations they are copied from are destroyed when this
    // method returns, so each text has to be stored in the arena and not merely pointed to.
    Arena& a = *arena_;
    module->Operations.push_back(Operation{.Name = a.Store(op.Name),
                                           .ModuleName = a.Store(module_name),
                                           .ShortDescription = a.Store(op.Summary),
                                           .LongDescription = a.Store(op.Description),
                                           .Replacements = a.StoreReplacements(std::move(replacements)),
                                           .PathTemplate = a.Store(op.PathTemplate),
                                           .Method = a.Store(op.Method),
                                           .ContentType = a.Store(op.ContentType),
                                           .Options = FreezeOptions(a, options),
                                           .HasBinaryResponse = HasBinaryResponse(op),
                                           .Experimental = op.Experimental,
                                           .Private = op.Private,
                                           .Deprecated = op.Deprecated,
                                           .DeprecatedVersion = a.Store(op.DeprecatedVersion),
                                           .DeprecatedSunset = a.Store(op.DeprecatedSunset),
                                           .DeprecatedDescription = a.Store(op.DeprecatedDescription),
                                           .IsListOperation = is_list,
                                           .Namespace = {},
                                           .DeprecatedNames = a.StoreList(op.DeprecatedNames),
                                           .UseInstead = {},
                                           .Hidden = false,
                                           .ExternalFilePath = {},
                                           .OptionsError = a.Store(options_error),
                                           .BodyEncoding = a.StoreList(op.BodyEncoding)});
  }
  if (module->Operations.empty()) return nullptr;
  return module;
}

// Applies to modules made after this call; those already made are not filtered again.
void TypeMapper::IncludeInternal() {
  includePrivate_ = true;
  includeExperimental_ = true;
}

// Leaves this mapper's configuration alone, so the caller must go on with the returned copy. Both
// write into the same arena.
TypeMapper TypeMapper::WithOptionConfig(std::shared_ptr<OptionConfig> config) const {
  TypeMapper copy = *this;
  copy.optionConfig_ = std::move(config);
  return copy;
}

// Joins the collected errors into one text, a line each, and wraps them so that the single errors
// stay attached. Success means that none were collected. The list is not cleared, so asking again
// gives the same answer.
Status TypeMapper::GetParseError() const {
  if (errors_.empty()) return {};
  std::string text;
  for (std::size_t i = 0; i < errors_.size(); ++i) {
    if (i > 0) text += '\n';
    text += errors_[i].message();
  }
  return errors::Fail(Error::WrapAll(text, errors_));
}

// The mapper does not own the arena, which must outlive both the mapper and the records made with
// it.
TypeMapper NewTypeMapper(Arena& arena) { return TypeMapper(arena); }

// Only kind 2 changes a name; for other kinds it comes back as given. The second argument has no
// influence.
std::string caser::Case(std::string_view name, std::string_view, grell::Casing kind) const {
  if (kind == 2) return utils::ToKebabCase(name);
  return std::string(name);
}

// Keeps the one signature the generator makes by itself and ignores the name passed in.
std::vector<grell::Signature> OwnSignatureNameConfig::Update(const grell::SignatureGenerator& op,
                                                             std::string_view) {
  return {op.GenerateSignature()};
}

}  // namespace kivo::cmd
