// Command lines: NUL-separated words parsed against flags of every type give values or an
// error, never a crash.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flag.h"

// Splits the input into words, parses them into a flag set made anew for each input, and reads
// values back only after a successful parse. Results are dropped, so nothing here checks them. The
// whole input, NULs included, then goes to the float parser.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  // The index runs one past the last byte so that the end closes the last word: "a\0b" gives "a"
  // and "b", "a\0" gives "a" and "", and empty input gives one empty word.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  kivo::cli::FlagSet flags("fuzz");
  flags.BoolP("bool", "b", false, "");
  flags.IntP("int", "i", 0, "");
  flags.StringP("string", "s", "", "");
  flags.StringSliceP("slice", "l", {}, "");
  flags.StringArrayP("array", "a", {}, "");
  flags.StringToStringP("map", "m", {}, "");
  std::ostringstream notices;
  if (flags.Parse(args, notices)) {
    (void)flags.GetBool("bool");
    (void)flags.GetInt("int");
    (void)flags.GetString("string");
    (void)flags.GetStringSlice("slice");
    (void)flags.GetStringToString("map");
  }
  (void)kivo::cli::ParseFloat(text);
  return 0;
}
