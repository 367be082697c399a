// The records read straight from the text, with no document tree in between: each record walks
// its own members and skips (while checking) what it does not keep. It takes only what it is
// sure of: malformed text, a member of the wrong kind, a field given twice and the like make it
// give up, and the tree readers then read the text with their exact results and messages.
#include <bitset>
#include <memory>

#include "pkg/spec/internal.h"
#include "pkg/spec/scanner.h"
#include "platform/ascii/ascii.h"

namespace kivo::spec {
namespace {

using detail::IsExtensionName;

// The fields of one record: a member matches a field by its exact name or, failing that,
// without regard to case. A record whose field is given twice is left to the tree readers,
// which keep the first one's place and the last one's value.
template <std::size_t N>
class Fields {
 public:
  explicit Fields(const std::string_view (&names)[N]) : names_(names) {}
  // The field's index, N for no field, -1 for a field met before.
  int Match(std::string_view key) {
    int found = -1;
    for (std::size_t i = 0; i < N && found < 0; ++i) {
      if (names_[i] == key) found = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < N && found < 0; ++i) {
      if (ascii::EqualFold(names_[i], key)) found = static_cast<int>(i);
    }
    if (found < 0) return static_cast<int>(N);
    if (seen_[static_cast<std::size_t>(found)]) return -1;
    seen_[static_cast<std::size_t>(found)] = true;
    return found;
  }

 private:
  const std::string_view (&names_)[N];
  std::bitset<N> seen_;
};

constexpr std::string_view kDocumentFields[] = {"components", "paths", "servers"};
constexpr std::string_view kComponentFields[] = {"schemas", "parameters", "requestBodies", "responses"};
constexpr std::string_view kServerFields[] = {"url"};
constexpr std::string_view kPathItemFields[] = {"parameters", "connect", "delete", "get",  "head",
                                                "options",    "patch",   "post",   "put",  "trace"};
constexpr std::string_view kOperationFields[] = {"operationId", "summary",     "description", "deprecated",
                                                 "parameters",  "requestBody", "responses"};
constexpr std::string_view kParameterFields[] = {"name",       "in",      "description", "required",
                                                 "deprecated", "example", "schema"};
constexpr std::string_view kContentFields[] = {"content"};
constexpr std::string_view kMediaTypeFields[] = {"schema", "encoding"};
constexpr std::string_view kEncodingFields[] = {"style", "explode"};
constexpr std::string_view kSchemaFields[] = {
    "type",  "format",      "title",       "description", "default",  "example",  "enum",
    "required", "properties", "items",     "additionalProperties", "allOf", "anyOf", "oneOf",
    "nullable", "readOnly",   "deprecated"};

class PullReader : detail::Scanner {
 public:
  explicit PullReader(std::string_view text) : Scanner(text) {}

  bool Run(T& doc) {
    Ws();
    if (p_ == end_) return false;
    if (!Document(doc)) return false;
    Ws();
    return p_ == end_;
  }

 private:
  // The last "$ref" member of an object, as the tree readers see it.
  struct RefSeen {
    bool is_string = false;
    std::string text;
    bool Found() const { return is_string && !text.empty(); }
    bool Read(PullReader& r, int depth) {
      is_string = r.At('"');
      text.clear();
      return is_string ? r.String(&text) : r.Skip(depth);
    }
  };

  std::int64_t Here() const { return p_ - begin_; }
  bool At(char c) const { return p_ < end_ && *p_ == c; }
  // A null at the cursor is read; false when there is none.
  bool Null() { return At('n') && Literal("null"); }

  // Calls each(key, depth) with the cursor on each member's value; each reads the value.
  template <typename F>
  bool Members(int depth, F&& each) {
    if (depth >= kMaxNestingDepth || !At('{')) return false;
    ++p_;
    Ws();
    if (At('}')) {
      ++p_;
      return true;
    }
    std::string storage;
    while (true) {
      if (!At('"')) return false;
      std::string_view key;
      if (!StringView(storage, key)) return false;
      Ws();
      if (!At(':')) return false;
      ++p_;
      Ws();
      if (p_ == end_ || !each(key, depth + 1)) return false;
      Ws();
      if (At(',')) {
        ++p_;
        Ws();
        continue;
      }
      if (!At('}')) return false;
      ++p_;
      return true;
    }
  }

  template <typename F>
  bool Elements(int depth, F&& each) {
    if (depth >= kMaxNestingDepth || !At('[')) return false;
    ++p_;
    Ws();
    if (At(']')) {
      ++p_;
      return true;
    }
    while (true) {
      if (p_ == end_ || !each(depth + 1)) return false;
      Ws();
      if (At(',')) {
        ++p_;
        Ws();
        continue;
      }
      if (!At(']')) return false;
      ++p_;
      return true;
    }
  }

  // A value that is not kept, checked all the same.
  bool Skip(int depth) {
    switch (p_ == end_ ? '\0' : *p_) {
      case '{':
        return Members(depth, [&](std::string_view, int d) { return Skip(d); });
      case '[':
        return Elements(depth, [&](int d) { return Skip(d); });
      case '"':
        return String(nullptr);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default: {
        double unused = 0;
        return Number(unused);
      }
    }
  }

  // The raw text of a value, for extensions.
  bool Raw(int depth, std::string& out) {
    const char* start = p_;
    if (!Skip(depth)) return false;
    out.assign(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // Any JSON value, kept as written (every number a double).
  bool Any(int depth, spec::Value& out) {
    switch (p_ == end_ ? '\0' : *p_) {
      case '{': {
        out = spec::Value::object();
        auto& members = out.get_ref<spec::Value::object_t&>();
        return Members(depth, [&](std::string_view key, int d) {
          spec::Value v;
          if (!Any(d, v)) return false;
          // A repeated member replaces the earlier value where that one stood; the object's
          // own search is linear, so wide values are left to the tree readers.
          if (members.size() >= 16) return false;
          for (auto& m : members) {
            if (m.first == key) {
              m.second = std::move(v);
              return true;
            }
          }
          members.emplace_back(std::string(key), std::move(v));
          return true;
        });
      }
      case '[':
        out = spec::Value::array();
        return Elements(depth, [&](int d) {
          spec::Value v;
          if (!Any(d, v)) return false;
          out.push_back(std::move(v));
          return true;
        });
      case '"': {
        std::string s;
        if (!String(&s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return Literal("true");
      case 'f':
        out = false;
        return Literal("false");
      case 'n':
        out = nullptr;
        return Literal("null");
      default: {
        double d = 0;
        if (!Number(d)) return false;
        out = d;
        return true;
      }
    }
  }

  // A text field: null leaves it as it is.
  bool Text(std::string& out) {
    if (Null()) return true;
    if (!At('"')) return false;
    out.clear();
    return String(&out);
  }

  bool Bool(bool& out) {
    if (Null()) return true;
    if (At('t') && Literal("true")) {
      out = true;
      return true;
    }
    if (At('f') && Literal("false")) {
      out = false;
      return true;
    }
    return false;
  }

  // Members of a record: known fields go to field(index, depth), extension members are kept
  // in `ext` when given, the last "$ref" member in `ref` when given, everything else is skipped.
  template <std::size_t N, typename F>
  bool Record(int depth, const std::string_view (&names)[N], Extensions* ext, RefSeen* ref, F&& field) {
    Fields<N> fields(names);
    return Members(depth, [&](std::string_view key, int d) {
      if (ref && key == "$ref") return ref->Read(*this, d);
      const int f = fields.Match(key);
      if (f < 0) return false;
      if (f < static_cast<int>(N)) return field(f, d);
      if (ext && IsExtensionName(key)) return Raw(d, (*ext)[std::string(key)]);
      return Skip(d);
    });
  }

  // A map of named entries; `extensions_skipped` for "paths" and "responses", whose extension
  // members are not entries.
  template <typename F>
  bool Map(int depth, bool extensions_skipped, F&& entry) {
    if (Null()) return true;
    return Members(depth, [&](std::string_view key, int d) {
      if (extensions_skipped && IsExtensionName(key)) return Skip(d);
      return entry(std::string(key), d);
    });
  }

  template <typename F>
  bool List(int depth, F&& element) {
    if (Null()) return true;
    return Elements(depth, element);
  }

  bool Document(T& doc) {
    if (Null()) return true;
    doc.Offset = Here();
    return Record(0, kDocumentFields, &doc.Extensions, nullptr, [&](int f, int d) {
      switch (f) {
        case 0:
          return ComponentsOf(d, doc.Components);
        case 1:
          return Map(d, true, [&](std::string key, int e) {
            PathItem item;
            if (!PathItemOf(e, item)) return false;
            doc.Paths.insert_or_assign(std::move(key), std::move(item));
            return true;
          });
        default:
          return List(d, [&](int e) {
            Server server;
            server.Offset = Here();
            if (!Null() && !Record(e, kServerFields, nullptr, nullptr, [&](int, int) { return Text(server.URL); })) {
              return false;
            }
            doc.Servers.push_back(std::move(server));
            return true;
          });
      }
    });
  }

  bool ComponentsOf(int depth, Components& out) {
    if (Null()) return true;
    out.Offset = Here();
    return Record(depth, kComponentFields, nullptr, nullptr, [&](int f, int d) {
      switch (f) {
        case 0:
          return Map(d, false, [&](std::string key, int e) {
            SchemaRef ref;
            if (!SchemaRefOf(e, ref)) return false;
            out.Schemas.insert_or_assign(std::move(key), std::move(ref));
            return true;
          });
        case 1:
          return Map(d, false, [&](std::string key, int e) {
            ParameterRef ref;
            if (!HolderOf(e, ref, &PullReader::ParameterOf)) return false;
            out.Parameters.insert_or_assign(std::move(key), std::move(ref));
            return true;
          });
        case 2:
          return Map(d, false, [&](std::string key, int e) {
            RequestBodyRef ref;
            if (!HolderOf(e, ref, &PullReader::BodyOf<RequestBody>)) return false;
            out.RequestBodies.insert_or_assign(std::move(key), std::move(ref));
            return true;
          });
        default:
          return Map(d, false, [&](std::string key, int e) {
            ResponseRef ref;
            if (!HolderOf(e, ref, &PullReader::BodyOf<Response>)) return false;
            out.Responses.insert_or_assign(std::move(key), std::move(ref));
            return true;
          });
      }
    });
  }

  bool PathItemOf(int depth, PathItem& out) {
    if (Null()) return true;
    out.Offset = Here();
    return Record(depth, kPathItemFields, &out.Extensions, nullptr, [&](int f, int d) {
      Held<Operation>* const slots[] = {&out.Connect, &out.Delete, &out.Get, &out.Head, &out.Options,
                                        &out.Patch,   &out.Post,   &out.Put, &out.Trace};
      if (f == 0) return ParameterList(d, out.Parameters);
      return OperationOf(d, *slots[f - 1]);
    });
  }

  bool ParameterList(int depth, std::vector<ParameterRef>& out) {
    out.clear();
    return List(depth, [&](int e) {
      ParameterRef ref;
      if (!HolderOf(e, ref, &PullReader::ParameterOf)) return false;
      out.push_back(std::move(ref));
      return true;
    });
  }

  bool OperationOf(int depth, Held<Operation>& slot) {
    if (Null()) return true;
    Operation op;
    op.Offset = Here();
    if (!Record(depth, kOperationFields, &op.Extensions, nullptr, [&](int f, int d) {
          switch (f) {
            case 0:
              return Text(op.OperationID);
            case 1:
              return Text(op.Summary);
            case 2:
              return Text(op.Description);
            case 3:
              return Bool(op.Deprecated);
            case 4:
              return ParameterList(d, op.Parameters);
            case 5:
              op.HasRequestBody = !At('n');
              return HolderOf(d, op.RequestBody, &PullReader::BodyOf<RequestBody>);
            default:
              return Map(d, true, [&](std::string key, int e) {
                ResponseRef ref;
                if (!HolderOf(e, ref, &PullReader::BodyOf<Response>)) return false;
                op.Responses.Entries.insert_or_assign(std::move(key), std::move(ref));
                return true;
              });
          }
        })) {
      return false;
    }
    slot = std::move(op);
    return true;
  }

  // A parameter, request-body or response holder: a reference, null, or the record in place.
  // Whether the object is a reference is known only once all of its members are read, so the
  // record is read as it goes and dropped when a reference turns up.
  template <typename Holder, typename Record>
  bool HolderOf(int depth, Holder& out, bool (PullReader::*decode)(int, Record&, RefSeen&)) {
    out.Offset = Here();
    if (Null()) return true;
    auto record = std::make_shared<Record>();
    RefSeen ref;
    if (!(this->*decode)(depth, *record, ref)) return false;
    if (ref.Found()) {
      out.Ref = std::move(ref.text);
    } else {
      out.Value = std::move(record);
    }
    return true;
  }

  bool ParameterOf(int depth, Parameter& out, RefSeen& ref) {
    out.Offset = Here();
    return Record(depth, kParameterFields, &out.Extensions, &ref, [&](int f, int d) {
      switch (f) {
        case 0:
          return Text(out.Name);
        case 1:
          return Text(out.In);
        case 2:
          return Text(out.Description);
        case 3:
          return Bool(out.Required);
        case 4:
          return Bool(out.Deprecated);
        case 5:
          return Any(d, out.Example);
        default:
          out.HasSchema = true;
          return SchemaRefOf(d, out.Schema);
      }
    });
  }

  template <typename Body>
  bool BodyOf(int depth, Body& out, RefSeen& ref) {
    out.Offset = Here();
    return Record(depth, kContentFields, nullptr, &ref, [&](int, int d) {
      return Map(d, false, [&](std::string key, int e) {
        MediaType mt;
        mt.Offset = Here();
        if (!Null() && !Record(e, kMediaTypeFields, nullptr, nullptr, [&](int f, int s) {
              if (f == 1) return EncodingsOf(s, mt.Encodings);
              mt.HasSchema = true;
              return SchemaRefOf(s, mt.Schema);
            })) {
          return false;
        }
        out.Content.Entries.insert_or_assign(std::move(key), std::move(mt));
        return true;
      });
    });
  }

  bool EncodingsOf(int depth, std::map<std::string, PropertyEncoding>& out) {
    return Map(depth, false, [&](std::string key, int e) {
      PropertyEncoding enc;
      if (!Null() && !Record(e, kEncodingFields, nullptr, nullptr, [&](int f, int) {
            if (f == 0) return Text(enc.Style);
            bool explode = false;
            if (Null()) return true;
            if (!Bool(explode)) return false;
            enc.Explode = explode;
            return true;
          })) {
        return false;
      }
      out.insert_or_assign(std::move(key), std::move(enc));
      return true;
    });
  }

  bool SchemaRefOf(int depth, SchemaRef& out) {
    out.Offset = Here();
    // null and the boolean schemas true and false leave the holder empty.
    if (Null() || (At('t') && Literal("true")) || (At('f') && Literal("false"))) return true;
    auto schema = std::make_shared<Schema>();
    RefSeen ref;
    if (!SchemaOf(depth, *schema, ref)) return false;
    if (ref.Found()) {
      out.Ref = std::move(ref.text);
    } else {
      out.Own(std::move(schema));
    }
    return true;
  }

  bool SchemaListOf(int depth, spec::SchemaList& out) {
    if (Null()) {
      out.reset();
      return true;
    }
    std::vector<SchemaRef> list;
    if (!Elements(depth, [&](int e) {
          SchemaRef ref;
          if (!SchemaRefOf(e, ref)) return false;
          list.push_back(std::move(ref));
          return true;
        })) {
      return false;
    }
    out = std::move(list);
    return true;
  }

  bool SchemaOf(int depth, Schema& out, RefSeen& ref) {
    out.Offset = Here();
    Extensions ext;
    const bool read = Record(depth, kSchemaFields, &ext, &ref, [&](int f, int d) -> bool {
      switch (f) {
        case 0: {
          if (!At('[')) return Text(out.Type);
          std::vector<std::string> types;
          if (!List(d, [&](int) {
                if (Null()) return true;
                std::string type;
                if (!Text(type)) return false;
                types.push_back(std::move(type));
                return true;
              })) {
            return false;
          }
          SetTypeList(out, types);
          return true;
        }
        case 1:
          return Text(out.Format);
        case 2:
          return Text(out.MutableDetails().Title);
        case 3:
          return Text(out.Description);
        case 4:
          return Any(d, out.MutableDetails().Default);
        case 5:
          return Any(d, out.MutableDetails().Example);
        case 6:
          return List(d, [&](int e) {
            spec::Value v;
            if (!Any(e, v)) return false;
            out.MutableDetails().Enum.push_back(std::move(v));
            return true;
          });
        case 7:
          return List(d, [&](int) {
            std::string name;
            if (!Text(name)) return false;
            out.Required.push_back(std::move(name));
            return true;
          });
        case 8:
          return Map(d, false, [&](std::string key, int e) {
            SchemaRef prop;
            if (!SchemaRefOf(e, prop)) return false;
            out.Properties.insert_or_assign(std::move(key), std::move(prop));
            return true;
          });
        case 9:
          out.Items = std::make_shared<SchemaRef>();
          return SchemaRefOf(d, *out.Items);
        case 10: {
          auto holder = std::make_shared<SchemaRef>();
          if (!SchemaRefOf(d, *holder)) return false;
          // true, false and null allow any members; there is nothing to describe.
          if (!holder->Ref.empty() || holder->Value) out.AdditionalProperties = std::move(holder);
          return true;
        }
        case 11:
          return SchemaListOf(d, out.AllOf);
        case 12:
          return SchemaListOf(d, out.AnyOf);
        case 13:
          return SchemaListOf(d, out.OneOf);
        case 14:
          return Bool(out.Nullable);
        case 15:
          return Bool(out.ReadOnly);
        default:
          return Bool(out.Deprecated);
      }
    });
    if (!ext.empty()) out.MutableDetails().Extensions = std::move(ext);
    return read;
  }
};

}  // namespace

bool detail::PullRead(std::string_view text, T& doc) { return PullReader(text).Run(doc); }

}  // namespace kivo::spec
