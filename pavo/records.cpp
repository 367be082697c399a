// The JSON form of the engine's records. The helpers and the defining form of PAVO_RECORD come
// first; records.h then defines each record's conversions where it declares the record.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "pavo/errors.h"
#include "pavo/rawjson.h"
#include "platform/json/decode_error.h"

namespace kivo::pavo {

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Decides whether a member is left out. An optional counts as zero only when it is unset, so an
// optional<int> holding 0 is still written. A JSON tree is tested with empty(), which is true for
// null, [] and {} but false for a scalar such as 0 or "". A type that reaches the last branch is
// never zero.
template <typename T>
bool IsZero(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, Float64>) {
    return v.value == 0;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <typename T>
void PutValue(nlohmann::ordered_json& j, const char* key, const T& v) {
  if constexpr (IsOptional<T>::value) {
    // The dereference relies on IsZero having turned away an unset optional first.
    j[key] = *v;
  } else {
    j[key] = v;
  }
}

template <typename T>
void GetOne(const nlohmann::json& node, T& v) {
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    // The two tree types store objects differently, so the value crosses over as text. Its keys
    // were already sorted in the parsed tree and stay in that order.
    v = nlohmann::ordered_json::parse(node.dump());
  } else {
    node.get_to(v);
  }
}

template <typename T>
void GetValue(const nlohmann::json& j, const char* key, T& v) {
  auto it = j.find(key);
  // A missing or null member leaves v as it was, so reading into a record that was filled before
  // keeps its old value.
  if (it == j.end() || it->is_null()) return;
  if constexpr (IsOptional<T>::value) {
    v.emplace();
    GetOne(*it, *v);
  } else {
    GetOne(*it, v);
  }
}
}  // namespace detail

// The member's name becomes the JSON key, so renaming a member changes the wire. The closing
// semicolon belongs to the macro because NLOHMANN_JSON_PASTE puts nothing between the expansions.
#define PAVO_RECORD_TO(m) \
  if (!::kivo::pavo::detail::IsZero(v.m)) ::kivo::pavo::detail::PutValue(j, #m, v.m);
#define PAVO_RECORD_FROM(m) ::kivo::pavo::detail::GetValue(j, #m, v.m);
// Defines the JSON form of a record from its members, in the order written.
#define PAVO_RECORD(Type, ...)                                                              \
  void to_json(nlohmann::ordered_json& j, const Type& v) {                                  \
    j = nlohmann::ordered_json::object();                                                   \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PAVO_RECORD_TO, __VA_ARGS__))                  \
  }                                                                                         \
  void from_json(const nlohmann::json& j, Type& v) {                                        \
    if (!j.is_object())                                                                     \
      throw std::invalid_argument(::kivo::json::TypeMismatchText("object", j.type_name())); \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PAVO_RECORD_FROM, __VA_ARGS__))                \
  }

}  // namespace kivo::pavo

#define KIVO_PAVO_RECORDS_DEFINE
#include "pavo/records.h"

namespace kivo::pavo {

void to_json(nlohmann::ordered_json& j, const ObjectInterface& v) {
  j = nlohmann::ordered_json::object();
  PAVO_RECORD_TO(kType)
  PAVO_RECORD_TO(kHandle)
  PAVO_RECORD_TO(kGenericType)
  PAVO_RECORD_TO(kGenericId)
}
void from_json(const nlohmann::json& j, ObjectInterface& v) {
  if (!j.is_object()) throw std::invalid_argument(::kivo::json::TypeMismatchText("object", j.type_name()));
  PAVO_RECORD_FROM(kType)
  PAVO_RECORD_FROM(kGenericType)
  PAVO_RECORD_FROM(kGenericId)
  auto it = j.find("kHandle");
  // This return ends the whole read, so the handle comes last; a member read below it would be
  // skipped whenever the handle is absent.
  if (it == j.end() || it->is_null()) return;
  constexpr int64_t kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  bool fits = false;
  // is_number_integer is also true for unsigned numbers, so this test must come first:
  // 18446744073709551615 read as int64_t would turn into -1 and pass the range check.
  if (it->is_number_unsigned()) {
    fits = it->get<uint64_t>() <= static_cast<uint64_t>(kMax);
  } else if (it->is_number_integer()) {
    fits = it->get<int64_t>() >= kMin && it->get<int64_t>() <= kMax;
  } else if (!it->is_number()) {
    throw std::invalid_argument("the engine gave a handle that is not a number: " + it->dump());
  }
  // A floating-point number such as 5.0 gets past the tests with fits still false and is refused
  // here too.
  if (!fits) {
    throw std::invalid_argument("the engine gave handle " + it->dump() +
                                ", outside the range of handles this program keeps (" + std::to_string(kMin) +
                                " to " + std::to_string(kMax) + ")");
  }
  v.kHandle = static_cast<int>(it->get<int64_t>());
}

void to_json(nlohmann::ordered_json& j, const NxMetaDef&) { j = nlohmann::ordered_json::object(); }
void from_json(const nlohmann::json&, NxMetaDef&) {}

}  // namespace kivo::pavo
