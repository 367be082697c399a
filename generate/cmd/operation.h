// Operation records: one REST API operation as a command.
//
// The built-in tables are constant data: every text is a string literal and every list a
// static array, so a record is a handful of views and spans and building the tables costs
// no allocation. Records made at run time from added API descriptions keep their texts in an
// arena that lives as long as the process, as every record handed to the command tree does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kivo::cmd {

using Strings = std::span<const std::string_view>;

namespace detail {
template <std::size_t N>
struct Lit {
  char s[N];
  constexpr Lit(const char (&a)[N]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i) s[i] = a[i];
  }
  constexpr std::string_view view() const { return {s, N - 1}; }
};
template <Lit... S>
inline constexpr std::string_view kStrings[] = {S.view()...};
}  // namespace detail

// L<"data", "name"> is a constant list of texts with static storage, for use in tables.
template <detail::Lit... S>
inline constexpr Strings L{detail::kStrings<S...>};
template <>
inline constexpr Strings L<>{};

struct Replacement {
  std::string_view ReplacedBy = {};
  std::string_view UniqueIdentifier = {};
};

struct Option {
  std::string_view Name = {};
  Strings Aliases = {};
  std::string_view Typ = {};
  Strings Path = {};
  bool AsArgument = false;
  bool Nullable = false;
  std::string_view Desc = {};
  Strings Values = {};
  bool Required = false;
  bool Deprecated = false;
  bool Experimental = false;
  bool Hidden = false;
  // For a required option below an object that may be left out: the number of path elements
  // of that object's path. The option is demanded only when a member of the object is given.
  std::uint16_t RequiredWithin = 0;
  std::string_view DeprecatedVersion = {};
  std::string_view DeprecatedSunset = {};
  std::string_view DeprecatedDescription = {};
};

using OptionList = std::span<const Option>;

namespace detail {
inline constexpr Option kNoOption[1] = {};
}

// A list that is present but holds no option. An absent list is a default span; the two
// differ: a present query or body list gives the command its query or body flags.
inline constexpr OptionList kPresentEmpty{detail::kNoOption, 0};

struct Options {
  OptionList Path = {};
  OptionList Query = {};
  OptionList Body = {};

  bool HasQuery() const { return Query.data() != nullptr; }
  bool HasBody() const { return Body.data() != nullptr; }
};

struct Operation {
  std::string_view Name = {};
  std::string_view ModuleName = {};
  std::string_view ShortDescription = {};
  std::string_view LongDescription = {};
  std::span<const Replacement> Replacements = {};
  std::string_view PathTemplate = {};
  std::string_view Method = {};
  std::string_view ContentType = {};
  ::kivo::cmd::Options Options = {};
  bool HasBinaryResponse = false;
  bool Experimental = false;
  bool Private = false;
  bool Deprecated = false;
  std::string_view DeprecatedVersion = {};
  std::string_view DeprecatedSunset = {};
  std::string_view DeprecatedDescription = {};
  bool IsListOperation = false;
  Strings Namespace = {};
  Strings DeprecatedNames = {};
  std::string_view UseInstead = {};
  bool Hidden = false;
  std::string_view ExternalFilePath = {};
  // Why the options of an added operation could not be made; its command then has no flags and
  // fails with this when run instead of sending a request without them.
  std::string_view OptionsError = {};
  // How the properties of a form body are written: "style explode name" entries
  // ("deepObject 1 metadata"); a property without one is written as a form's is by default.
  Strings BodyEncoding = {};
};

}  // namespace kivo::cmd
