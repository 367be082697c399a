// The converter: a loaded API description becomes one module of named types and operations.
// The caller's type mapper builds every type and, last, the module; the converter decides which
// types and operations exist and how they are named, ordered, filtered and annotated.
//
// Warnings (a path variable without a definition, a schema type it does not know, a description
// too large to convert whole) go to the warning writer, standard error by default; the
// conversion goes on after each.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pkg/converter/helpers.h"
#include "pkg/grell/grell.h"
#include "pkg/spec/spec.h"
#include "pkg/utils/casing.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::converter {

// (operation id, path template, method) to an uncased operation name.
using NamingFunction =
    std::function<std::string(std::string_view operation_id, std::string_view path, std::string_view method)>;

// Which operations to make from one described operation: one per returned signature.
class NameConfig {
 public:
  virtual ~NameConfig() = default;
  virtual std::vector<grell::Signature> Update(const grell::SignatureGenerator& op,
                                               std::string_view summary) = 0;
};

namespace detail {

inline constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// Bounds that keep a hostile description from exhausting the stack or the time of a run:
// schemas nested (through references expanded in place) deeper than this, and conversions
// of more schemas than this in one description, become the type of any value.
inline constexpr int kMaxConversionDepth = 256;
inline constexpr long kMaxConvertedSchemas = 2'000'000;

template <typename T, typename M>
class specToTypeConverter {
 public:
  specToTypeConverter(std::string name, const spec::T& doc, grell::TypeMapper<T, M>& mapper,
                      NameConfig& name_config, NamingFunction naming, const grell::Caser& caser,
                      const WarningWriter& warnings)
      : name_(std::move(name)),
        spec_(doc),
        mapper_(mapper),
        nameConfig_(name_config),
        namingFunction_(std::move(naming)),
        caser_(caser),
        warnings_(warnings) {}

  M Build(bool with_summary) {
    const Extensions doc_ext = parseExtensions(spec_.Extensions);

    std::vector<grell::NamedType<T>> named;
    std::map<std::string, int> counts;
    for (const auto& [component, ref] : spec_.Components.Schemas) {
      std::string type_name = caser_.Case(component, name_, 0);
      int n = ++counts[type_name];
      if (n >= 2) {
        type_name += std::to_string(n);
        ++counts[type_name];
      }
      grell::NamedType<T> nt;
      nt.Name = type_name;
      if (ref.Value) {
        const spec::Schema& s = *ref.Value;
        const Extensions ext = doc_ext.Or(parseExtensions(s.Details().Extensions));
        nt.Type = schemaToType(s, 0);
        reportExhausted(gofmt::Sprintf("schema %q", component));
        nt.Description = s.Description;
        nt.Example = s.Details().Example;
        nt.Deprecated = s.Deprecated || ext.Deprecated;
        nt.Private = ext.Private;
        nt.Experimental = ext.Experimental;
        nt.Source = sourceRef(spec_, s.Offset);
      } else {
        // true, false or null: a schema that allows any value.
        nt.Type = mapper_.Unknown();
        nt.Private = doc_ext.Private;
        nt.Experimental = doc_ext.Experimental;
        nt.Deprecated = doc_ext.Deprecated;
      }
      named.push_back(std::move(nt));
    }

    std::vector<grell::Operation<T>> ops;
    std::string filtered;
    std::size_t n_filtered = 0;
    for (const auto& [path_text, item] : spec_.Paths) {
      if (std::string why = whyFiltered(path_text); !why.empty()) {
        for (const auto& entry : item.Operations()) {
          filtered += gofmt::Sprintf("  %s %s: %s\n", entry.first, path_text, why);
          ++n_filtered;
        }
        continue;
      }
      const Extensions path_ext = doc_ext.Or(parseExtensions(item.Extensions));
      for (const auto& [method, op] : item.Operations()) {
        grell::Operation<T> g = operation(path_text, item, method, *op, path_ext);
        reportExhausted(gofmt::Sprintf("%s %s", method, g.PathTemplate));
        const std::string summary = with_summary ? findSummary(op->Summary, op->Description) : std::string();
        for (const grell::Signature& sig : nameConfig_.Update(g, summary)) {
          grell::Operation<T> copy = g;
          copy.Name = sig.Name;
          copy.DeprecatedNames = sig.DeprecatedNames;
          if (sig.WithBody) {
            if (!copy.Body) copy.Body = mapper_.Unknown();
          } else {
            copy.Body = T{};
          }
          if (!sig.WithQuery) copy.QueryParameters.clear();
          ops.push_back(std::move(copy));
        }
      }
    }
    // Said as the operations dropped for their command names are, so that none goes missing
    // without a word.
    if (n_filtered > 0) {
      Warn((n_filtered == 1
                ? gofmt::Sprintf("Warning: 1 operation of %q gets no command: its path is left out\n", name_)
                : gofmt::Sprintf("Warning: %d operations of %q get no command: their paths are left out\n",
                                 n_filtered, name_)) +
           filtered);
    }
    if (ops.empty()) return M{};
    releaseDocument();
    return mapper_.Module(name_, std::move(named), std::move(ops));
  }

  // Hands the document over to the conversion, which lets go of it once the types and
  // operations are made: the module is then built without the document beside it.
  void Consume(std::unique_ptr<spec::T> doc) { owned_ = std::move(doc); }

 private:
  grell::Operation<T> operation(const std::string& path_text, const spec::PathItem& item,
                                const std::string& method, const spec::Operation& op,
                                const Extensions& path_ext) {
    grell::Operation<T> g;
    g.PathTemplate = buildAndCleanPath(spec_.Servers, path_text);
    g.GeneratedName = caser_.Case(namingFunction_(op.OperationID, g.PathTemplate, method), name_, 1);
    const Extensions ext = path_ext.Or(parseExtensions(op.Extensions));
    g.PathParameters = pathParameters(g.PathTemplate, item, op);
    g.QueryParameters = parametersIn("query", item, op);
    g.HeaderParameters = parametersIn("header", item, op);
    if (op.HasRequestBody && op.RequestBody.Value) {
      auto [body, content_type] = contentToType(op.RequestBody.Value->Content, true);
      g.Body = std::move(body);
      g.ContentType = std::move(content_type);
      if (g.ContentType == kFormType) g.BodyEncoding = formEncoding(*op.RequestBody.Value->Content.Get(kFormType));
    }
    for (const auto& [code, ref] : op.Responses.Entries) {
      T type{};
      if (ref.Value) type = contentToType(ref.Value->Content, false).first;
      if (!type) type = mapper_.Void();
      g.Responses[code] = std::move(type);
    }
    g.Id = op.OperationID;
    g.Summary = findSummary(op.Summary, op.Description);
    g.Description = op.Summary.size() > op.Description.size() ? op.Summary : op.Description;
    setMarks(g, op.Deprecated, ext);
    g.Extensions = ext.Raw;
    g.Method = method;
    g.HasLinks = hasLinks(op);
    g.Source = sourceRef(spec_, op.Offset);
    return g;
  }

  std::vector<grell::Parameter<T>> pathParameters(const std::string& path_template,
                                                  const spec::PathItem& item, const spec::Operation& op) {
    std::vector<grell::Parameter<T>> out;
    for (const std::string& variable : utils::FindPathVariablesFromPath(path_template)) {
      const spec::Parameter* found = nullptr;
      for (const auto* list : {&op.Parameters, &item.Parameters}) {
        for (const spec::ParameterRef& ref : *list) {
          if (ref.Value && ref.Value->In == "path" && ref.Value->Name == variable) {
            found = ref.Value.get();
            break;
          }
        }
        if (found) break;
      }
      grell::Parameter<T> p;
      p.Name = variable;
      if (!found) {
        p.Type = mapper_.String();
        Warn(gofmt::Sprintf("Warning, missing definition for path variable: %s (%s)\n", variable,
                            path_template));
        out.push_back(std::move(p));
        continue;
      }
      p.Description = found->Description;
      p.Example = found->Example;
      p.ReplacedBy = parseExtensions(found->Extensions).ReplacedBy;
      p.Source = sourceRef(spec_, found->Offset);
      if (found->HasSchema) p.Type = schemaRefToType(found->Schema, 0);
      if (!p.Type) p.Type = mapper_.String();
      out.push_back(std::move(p));
    }
    return out;
  }

  std::vector<grell::Parameter<T>> parametersIn(std::string_view location, const spec::PathItem& item,
                                                const spec::Operation& op) {
    std::vector<grell::Parameter<T>> out;
    // The operation's own parameter of a name stands in for the path item's of that name.
    auto overridden = [&](const spec::Parameter& shared) {
      return std::any_of(op.Parameters.begin(), op.Parameters.end(), [&](const spec::ParameterRef& own) {
        return own.Value && own.Value->In == shared.In && own.Value->Name == shared.Name;
      });
    };
    for (const auto* list : {&op.Parameters, &item.Parameters}) {
      for (const spec::ParameterRef& ref : *list) {
        // A holder whose reference led nowhere has nothing to describe.
        if (!ref.Value || ref.Value->In != location) continue;
        if (list == &item.Parameters && overridden(*ref.Value)) continue;
        const spec::Parameter& sp = *ref.Value;
        const Extensions ext = parseExtensions(sp.Extensions);
        grell::Parameter<T> p;
        p.Name = sp.Name;
        p.Description = sp.Description;
        p.Example = sp.Example;
        p.Type = sp.HasSchema ? schemaRefToType(sp.Schema, 0) : mapper_.String();
        if (!p.Type) p.Type = mapper_.String();
        p.Optional = !sp.Required;
        setMarks(p, sp.Deprecated, ext);
        p.Source = sourceRef(spec_, sp.Offset);
        out.push_back(std::move(p));
      }
    }
    return out;
  }

  std::pair<T, std::string> contentToType(const spec::Content& content, bool request_body) {
    if (content.Entries.empty()) return {T{}, {}};
    static constexpr std::string_view kBodyTypes[] = {"application/json",
                                                      "application/octet-stream",
                                                      "application/offset+octet-stream",
                                                      "application/vnd.kivo.mirra.app",
                                                      "multipart/form-data",
                                                      kFormType,
                                                      "text/plain",
                                                      "text/csv"};
    static constexpr std::string_view kResponseTypes[] = {"application/json",
                                                          "application/vnd.api+json",
                                                          "application/octet-stream",
                                                          "application/vnd.kivo.mirra.app",
                                                          "image/png",
                                                          "text/csv"};
    const spec::MediaType* media = nullptr;
    std::string_view entry;
    auto search = [&](const auto& list) {
      for (std::string_view candidate : list) {
        if ((media = content.Get(candidate))) {
          entry = candidate;
          return;
        }
      }
    };
    if (request_body) {
      search(kBodyTypes);
    } else {
      search(kResponseTypes);
    }
    if (!media) return {T{}, {}};
    if (!media->HasSchema) return {request_body ? mapper_.Unknown() : mapper_.Void(), {}};
    T type{};
    std::string content_type;
    if (entry == "text/csv" || entry == "text/plain") {
      type = mapper_.String();
      content_type = entry;
    } else if (entry == "application/json" || entry == "multipart/form-data" || entry == kFormType ||
               entry == "application/vnd.api+json") {
      type = schemaRefToType(media->Schema, 0);
      content_type = entry;
    } else if (entry == "application/octet-stream" || entry == "application/offset+octet-stream" ||
               entry == "application/vnd.kivo.mirra.app") {
      type = mapper_.Binary(request_body);
      content_type = entry;
    } else {
      type = mapper_.Binary(request_body);
      content_type = "application/octet-stream";
    }
    // A JSON body whose schema is a binary string is sent as raw bytes.
    if (content_type == "application/json" && media->Schema.Value && IsBinaryString(media->Schema)) {
      type = mapper_.Binary(false);
      content_type = "application/octet-stream";
    }
    return {std::move(type), std::move(content_type)};
  }

  // The writing of each form property the description gives it for, as style, explode and
  // name: the style "form" when none is given, and explode as the style has it by default.
  static std::vector<std::string> formEncoding(const spec::MediaType& media) {
    std::vector<std::string> out;
    for (const auto& [name, enc] : media.Encodings) {
      const std::string style = enc.Style.empty() ? std::string("form") : enc.Style;
      const bool explode = enc.Explode.value_or(style == "form");
      out.push_back(style + (explode ? " 1 " : " 0 ") + name);
    }
    return out;
  }

  // Whether a holder converts to Binary(true): a string schema of format "binary" that is not
  // a four-part reference and has none of the forms that are tested before the base type.
  bool IsBinaryString(const spec::SchemaRef& ref) const {
    if (extractRefName(ref.Ref)) return false;
    const spec::Schema& s = *ref.Value;
    if (s.Type != "string" || s.Format != "binary") return false;
    if (!s.Details().Enum.empty() || (s.OneOf && !s.OneOf->empty())) return false;
    if (s.AllOf || s.AnyOf || s.OneOf || s.Nullable || s.TypeNull) return false;
    return true;
  }

  bool hasLinks(const spec::Operation& op) {
    // The flattening follows every reference the response reaches, once per operation; a
    // document with no property named "links" anywhere needs none of it.
    if (!documentHasLinks_) documentHasLinks_ = spec::HasPropertyNamed(spec_, "links");
    if (!*documentHasLinks_) return false;
    const spec::ResponseRef* ok = op.Responses.Get(200);
    if (!ok || !ok->Value) return false;
    const spec::MediaType* media = ok->Value->Content.Get("application/json");
    if (!media) media = ok->Value->Content.Get("application/vnd.api+json");
    if (!media || !media->HasSchema) return false;
    const spec::SchemaRef& root = media->Schema;
    // Flattened, a list and a map keep no properties.
    if (root.Value) {
      const spec::Schema& v = *root.Value;
      if (v.Type == "array" || ((v.Type.empty() || v.Type == "object") && v.AdditionalProperties)) return false;
    }
    // A reference flattens the same wherever it stands, and most operations share theirs.
    if (!root.Ref.empty()) {
      if (auto known = linksOfReference_.find(root.Ref); known != linksOfReference_.end()) return known->second;
    }
    std::set<std::string> seen;
    std::shared_ptr<spec::Schema> flat = spec::dereference(&root, seen);
    bool found = false;
    if (flat) {
      auto links = flat->Properties.find("links");
      if (links != flat->Properties.end() && links->second.Value) {
        const auto& props = links->second.Value->Properties;
        found = props.contains("prev") || props.contains("next");
      }
    }
    if (!root.Ref.empty()) linksOfReference_.emplace(root.Ref, found);
    return found;
  }

  T schemaRefToType(const spec::SchemaRef& ref, int depth) {
    if (std::optional<std::string> name = extractRefName(ref.Ref)) {
      return mapper_.Reference(caser_.Case(*name, name_, 0));
    }
    if (!ref.Value) return mapper_.Unknown();
    return schemaToType(*ref.Value, depth + 1);
  }

  std::vector<T> schemaRefsToType(const std::vector<spec::SchemaRef>& refs, int depth) {
    std::vector<T> out;
    out.reserve(refs.size());
    for (const spec::SchemaRef& r : refs) out.push_back(schemaRefToType(r, depth));
    return out;
  }

  T schemaToType(const spec::Schema& s, int depth) {
    // A schema gives the same type wherever it is reached (references expanded in place name
    // the very record of their target), so each is converted once; a graph that names the
    // same schemas over and over stays as cheap as its size.
    if (auto done = converted_.find(&s); done != converted_.end()) return done->second;
    // Schemas reached again while they are being converted (references expanded in place that
    // lead back into themselves), too deep, or past the budget: any value. A type cut short
    // this way depends on the way it was reached, so neither it nor the types around it are
    // kept for reuse.
    if (inProgress_.contains(&s) || depth > kMaxConversionDepth) {
      ++cuts_;
      return mapper_.Unknown();
    }
    if (++conversions_ > kMaxConvertedSchemas) {
      ++cuts_;
      exhausted_ = true;
      return mapper_.Unknown();
    }
    const long cuts = cuts_;
    inProgress_.insert(&s);
    T result = convert(s, depth);
    inProgress_.erase(&s);
    if (cuts == cuts_) converted_.emplace(&s, result);
    return result;
  }

  // Says once per operation (or named type) that the budget ran out while it was converted,
  // since its options are then partly missing.
  void reportExhausted(std::string_view what) {
    if (!exhausted_) return;
    exhausted_ = false;
    Warn(gofmt::Sprintf("Warning, %s is too large to convert: some of its options are left out\n", what));
  }

  // The type of the schema taken as the type named by `type` (its "type" text or one entry of
  // its type list), before its combinations; none for an object without members.
  T baseType(const spec::Schema& s, std::string_view type, int depth) {
    T base{};
    if (type == "int" || type == "integer") {
      base = mapper_.Integer();
    } else if (type == "number") {
      base = mapper_.Number();
    } else if (type == "boolean") {
      base = mapper_.Boolean();
    } else if (type == "null") {
      base = mapper_.Null();
    } else if (type == "string") {
      base = s.Format == "binary" ? mapper_.Binary(true) : mapper_.String();
    } else if (type == "array") {
      base = mapper_.Array(s.Items ? schemaRefToType(*s.Items, depth) : mapper_.Unknown());
    } else if (type == "object" || type.empty()) {
      if (!s.Properties.empty()) {
        std::vector<grell::ObjectProperty<T>> props;
        for (const auto& [name, ref] : s.Properties) {
          grell::ObjectProperty<T> p;
          p.Name = name;
          p.Type = schemaRefToType(ref, depth);
          p.Optional = std::find(s.Required.begin(), s.Required.end(), name) == s.Required.end();
          if (ref.Value) {
            const spec::Schema& v = *ref.Value;
            const Extensions ext = parseExtensions(v.Details().Extensions);
            p.Description = v.Description;
            p.Default = v.Details().Default;
            p.Example = v.Details().Example;
            p.ReadOnly = v.ReadOnly;
            setMarks(p, v.Deprecated, ext);
            p.Source = sourceRef(spec_, v.Offset);
          }
          props.push_back(std::move(p));
        }
        base = mapper_.Object(std::move(props));
      } else if (s.AdditionalProperties) {
        base = mapper_.Map(schemaRefToType(*s.AdditionalProperties, depth));
      }
    } else {
      Warn(gofmt::Sprintf("A %q! What is that!?\n", type));
    }
    return base;
  }

  T convert(const spec::Schema& s, int depth) {
    if ((s.Type == "object" || s.Type.empty()) && s.Properties.size() == 1) {
      const auto& [key, prop] = *s.Properties.begin();
      if (key == "[key:string]" || key == "<node_id>") return mapper_.Map(schemaRefToType(prop, depth));
    }
    if (!s.Details().Enum.empty()) return mapper_.Enum(s.Type, s.Details().Enum);
    if (s.Type == "string" && s.OneOf && !s.OneOf->empty()) {
      std::vector<grell::Value> titles;
      for (const spec::SchemaRef& m : *s.OneOf)
        titles.emplace_back(m.Value ? m.Value->Details().Title : std::string());
      return mapper_.Enum("string", titles);
    }

    T base{};
    if (s.Details().Types.empty()) {
      base = baseType(s, s.Type, depth);
    } else {
      // Each of the listed types is the schema taken as that type; the value is one of them.
      std::vector<T> members;
      for (const std::string& type : s.Details().Types) {
        T member = baseType(s, type, depth);
        members.push_back(member ? std::move(member) : mapper_.Unknown());
      }
      base = mapper_.Join("one", std::move(members));
    }

    T combination{};
    bool has_combination = false;
    if (s.AllOf) {
      combination = mapper_.Join("all", schemaRefsToType(*s.AllOf, depth));
      has_combination = true;
    } else if (s.AnyOf) {
      combination = mapper_.Join("any", schemaRefsToType(*s.AnyOf, depth));
      has_combination = true;
    } else if (s.OneOf) {
      combination = mapper_.Join("one", schemaRefsToType(*s.OneOf, depth));
      has_combination = true;
    }

    T result{};
    if (base && has_combination) {
      result = mapper_.Join("all", {std::move(base), std::move(combination)});
    } else if (base) {
      result = std::move(base);
    } else if (has_combination) {
      result = std::move(combination);
    } else {
      result = mapper_.Unknown();
    }
    if (s.Nullable || s.TypeNull) result = mapper_.Join("one", {std::move(result), mapper_.Null()});
    return result;
  }

  // Everything of an owned document but the extension members, which the operations' records
  // look through (the mapper reads them when it makes the module); the caches keyed by its
  // schemas go with it.
  void releaseDocument() {
    converted_.clear();
    inProgress_.clear();
    linksOfReference_.clear();
    if (!owned_) return;
    spec::T& doc = *owned_;
    doc.Components = {};
    doc.Servers = {};
    doc.lines = {};
    for (auto& [path, item] : doc.Paths) {
      item.Parameters = {};
      for (spec::Held<spec::Operation>* op :
           {&item.Connect, &item.Delete, &item.Get, &item.Head, &item.Options, &item.Patch, &item.Post,
            &item.Put, &item.Trace}) {
        if (!*op) continue;
        spec::Operation& o = **op;
        o.Parameters = {};
        o.RequestBody = {};
        o.Responses = {};
        o.Summary = {};
        o.Description = {};
      }
    }
  }

  std::string name_;
  const spec::T& spec_;
  std::unique_ptr<spec::T> owned_;
  grell::TypeMapper<T, M>& mapper_;
  NameConfig& nameConfig_;
  NamingFunction namingFunction_;
  const grell::Caser& caser_;
  std::optional<bool> documentHasLinks_;
  std::unordered_map<std::string, bool> linksOfReference_;
  std::unordered_set<const spec::Schema*> inProgress_;
  std::unordered_map<const spec::Schema*, T> converted_;
  long conversions_ = 0;
  long cuts_ = 0;
  bool exhausted_ = false;
  const WarningWriter& warnings_;

  void Warn(std::string_view line) const {
    if (warnings_) warnings_(line);
  }
};

}  // namespace detail

// The module of a loaded description, or none (a default M) when it yields no operation.
// Without a naming function, getUncasedFunctionName names the operations. The conversion's
// warnings go to `warnings` (none when it is empty).
template <typename T, typename M>
M BuildModule(std::string_view module_name, const spec::T& doc, grell::TypeMapper<T, M>& mapper,
              NameConfig& name_config, NamingFunction naming, const grell::Caser& caser, bool with_summary,
              const WarningWriter& warnings) {
  if (!naming) naming = &getUncasedFunctionName;
  detail::specToTypeConverter<T, M> converter(std::string(module_name), doc, mapper, name_config,
                                              std::move(naming), caser, warnings);
  return converter.Build(with_summary);
}

// The same for a caller that has no further use for the document: it is let go of before the
// module is made, so that a large description and its module are not held at once.
template <typename T, typename M>
M BuildModule(std::string_view module_name, std::unique_ptr<spec::T> doc, grell::TypeMapper<T, M>& mapper,
              NameConfig& name_config, NamingFunction naming, const grell::Caser& caser, bool with_summary,
              const WarningWriter& warnings) {
  if (!naming) naming = &getUncasedFunctionName;
  const spec::T& read = *doc;
  detail::specToTypeConverter<T, M> converter(std::string(module_name), read, mapper, name_config,
                                              std::move(naming), caser, warnings);
  converter.Consume(std::move(doc));
  return converter.Build(with_summary);
}

}  // namespace kivo::converter
