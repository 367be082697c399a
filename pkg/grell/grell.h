// The generic records that the converter hands to a type mapper, and the mapper, casing and
// signature interfaces. `T` is a value of the caller's type family (a default-constructed T
// means "no type"), `M` the module the mapper makes.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::grell {

using Value = nlohmann::ordered_json;

struct SourceReference {
  std::string File;
  int Line = 0;
  int Column = 0;
};

// The marks of an element: whether it is deprecated (since which version, until which sunset,
// why, and what replaces it) and whether it is private or experimental.
struct Marks {
  bool Deprecated = false;
  std::string DeprecatedVersion;
  std::string DeprecatedSunset;
  std::string DeprecatedDescription;
  std::vector<std::string> ReplacedBy;
  bool Private = false;
  bool Experimental = false;
};

template <typename T>
struct NamedType {
  std::string Name;
  std::string Description;
  T Type{};
  bool Deprecated = false;
  bool Private = false;
  bool Experimental = false;
  Value Example;
  std::optional<SourceReference> Source;
};

template <typename T>
struct Parameter : Marks {
  std::string Name;
  std::string Description;
  T Type{};
  bool Optional = false;
  Value Example;
  std::optional<SourceReference> Source;
};

template <typename T>
struct ObjectProperty {
  std::string Name;
  std::string Description;
  T Type{};
  bool Deprecated = false;
  std::string DeprecatedVersion;
  std::string DeprecatedSunset;
  std::string DeprecatedDescription;
  bool Private = false;
  bool Experimental = false;
  Value Default;
  Value Example;
  bool Optional = false;
  bool ReadOnly = false;
  std::optional<SourceReference> Source;
};

struct Signature {
  std::string Name;
  std::string Path;
  std::string Method;
  std::vector<std::string> DeprecatedNames;
  bool WithQuery = false;
  bool WithBody = false;
};

class SignatureGenerator {
 public:
  virtual ~SignatureGenerator() = default;
  virtual Signature GenerateSignature() const = 0;
};

// The extension members an element sees (member name to the raw JSON text of its value): its
// own and those of the elements around it, the innermost level winning on a name. The levels
// are the loaded document's own maps, looked through rather than merged, so that one large
// member of the document costs its size once however many elements see it; a view is valid
// while the document lives.
class ExtensionLevels {
 public:
  using Members = std::map<std::string, std::string>;

  ExtensionLevels() = default;
  explicit ExtensionLevels(const Members* level) { Add(level); }

  // This view with the levels of `inner` in front of its own.
  ExtensionLevels Within(const ExtensionLevels& inner) const {
    ExtensionLevels out = *this;
    for (std::size_t i = 0; i < inner.count_; ++i) out.Add(inner.levels_[i]);
    return out;
  }

  // The raw text of the member of that name at the innermost level that has it, or null.
  const std::string* Find(const std::string& name) const {
    for (std::size_t i = count_; i-- > 0;) {
      if (auto it = levels_[i]->find(name); it != levels_[i]->end()) return &it->second;
    }
    return nullptr;
  }

 private:
  // A document, a path item and an operation: an element is never nested deeper than that.
  static constexpr std::size_t kMaxLevels = 3;

  void Add(const Members* level) {
    if (!level || level->empty()) return;
    if (count_ == kMaxLevels) {
      // Not reached by the converter; the outermost level goes, so the inner ones still win.
      for (std::size_t i = 1; i < kMaxLevels; ++i) levels_[i - 1] = levels_[i];
      --count_;
    }
    levels_[count_++] = level;
  }

  std::array<const Members*, kMaxLevels> levels_{};  // outermost first
  std::size_t count_ = 0;
};

template <typename T>
struct Operation : SignatureGenerator, Marks {
  std::string Name;
  std::string GeneratedName;
  std::vector<std::string> DeprecatedNames;
  std::string Id;
  std::string Summary;
  std::string Description;
  // The extension members of the operation, its path item and the document.
  ExtensionLevels Extensions;
  std::string Method;
  std::string PathTemplate;
  std::vector<Parameter<T>> PathParameters;
  std::vector<Parameter<T>> QueryParameters;
  std::vector<Parameter<T>> HeaderParameters;
  T Body{};
  std::string ContentType;
  // How the properties of a form body are written, one "style explode name" entry each
  // ("deepObject 1 metadata"), for the properties whose writing the description gives.
  std::vector<std::string> BodyEncoding;
  std::map<std::string, T> Responses;
  bool HasLinks = false;
  std::optional<SourceReference> Source;

  Signature GenerateSignature() const override {
    return Signature{.Name = GeneratedName,
                     .Path = PathTemplate,
                     .Method = Method,
                     .DeprecatedNames = {},
                     .WithQuery = !QueryParameters.empty(),
                     .WithBody = static_cast<bool>(Body)};
  }
};

// The kind of name being cased: the converter passes 0 for type and reference names and 1 for
// operation names.
using Casing = int;

class Caser {
 public:
  virtual ~Caser() = default;
  virtual std::string Case(std::string_view name, std::string_view module_name, Casing kind) const = 0;
};

template <typename T, typename M>
class TypeMapper {
 public:
  virtual ~TypeMapper() = default;
  virtual T Array(T element) = 0;
  // The raw-bytes type; `for_request_body` is true for request bodies and string schemas of
  // format "binary", false for responses.
  virtual T Binary(bool for_request_body) = 0;
  virtual T Boolean() = 0;
  // An enumeration; `base` is the schema's "type" text, possibly empty.
  virtual T Enum(std::string_view base, const std::vector<Value>& values) = 0;
  virtual T Integer() = 0;
  // A combination: kind is "all", "any" or "one".
  virtual T Join(std::string_view kind, std::vector<T> members) = 0;
  virtual T Map(T value) = 0;
  virtual M Module(std::string_view module_name, std::vector<NamedType<T>> named_types,
                   std::vector<Operation<T>> operations) = 0;
  virtual T Null() = 0;
  virtual T Number() = 0;
  virtual T Object(std::vector<ObjectProperty<T>> properties) = 0;
  virtual T Reference(std::string_view type_name) = 0;
  virtual T String() = 0;
  virtual T Unknown() = 0;
  // The type of a response without typed content; may be no type.
  virtual T Void() = 0;
};

}  // namespace kivo::grell
