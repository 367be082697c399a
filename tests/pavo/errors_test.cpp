/*
 * Checks how engine errors turn into text and how engine numbers pass to and from JSON. An engine
 * error holds a code and two texts; the code is looked up in a name table, and the result becomes
 * a general error that keeps the code. Numbers need rules of their own because JSON has no NaN or
 * infinity: these travel as quoted names. The last test puts numbers and raw JSON into one record
 * and prints it through the log formatter.
 */
#include "pavo/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/log/format_json.h"
#include "internal/log/json_text.h"
#include "pavo/rawjson.h"

namespace kivo::pavo {
namespace {

// The name in brackets is the table's name without its LOCERR_ prefix and with spaces for
// underscores: 0 is LOCERR_GENERIC_OK and prints as GENERIC OK. A code that isn't in the table
// keeps the space before the bracket, as in "(99999 )".
TEST(OrbError, TextNamesTheCode) {
  struct Case {
    OrbError error;
    std::string text;
  } cases[] = {
      {{2, "x", "y"}, "x: y (2 GENERIC NOT FOUND)"},
      {{2, "", ""}, ":  (2 GENERIC NOT FOUND)"},
      {{99999, "x", "y"}, "x: y (99999 )"},
      {{1003, "app-1", "App not found"}, "app-1: App not found (1003 APP NOT FOUND)"},
      {{11001, "T", "m"}, "T: m (11001 RELOAD TABLE X NOT FOUND)"},
      {{0, "a", "b"}, "a: b (0 GENERIC OK)"},
      {{-1, "a", "b"}, "a: b (-1 GENERIC UNKNOWN)"},
      {{-32602, "a", "b"}, "a: b (-32602 JSON RPC INVALID PARAMETERS)"},
      {{-32600, "a", "b"}, "a: b (-32600 JSON RPC INVALID REQUEST)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.Text(), c.text);
    Error e = c.error.ToError();
    EXPECT_EQ(e.message(), c.text);
    EXPECT_EQ(e.kind(), kEngineError);
    // The number survives the conversion, so callers can test the code without reading the text.
    EXPECT_EQ(e.code(), c.error.code);
  }
}

TEST(ErrorCodeLookup, TableHoldsEveryCodeWithItsName) {
  // Pins the size of the table, so adding or removing a code means changing this number too.
  EXPECT_EQ(ErrorCodeCount(), 322u);
  struct Case {
    int code;
    std::string_view name;
  } cases[] = {
      {-32700, "LOCERR_JSON_RPC_PARSE_ERROR"},
      {-32601, "LOCERR_JSON_RPC_METHOD_NOT_FOUND"},
      {-128, "LOCERR_INTERNAL_ERROR"},
      {0, "LOCERR_GENERIC_OK"},
      {20, "LOCERR_GENERIC_NOT_IMPLEMENTED"},
      {417, "LOCERR_HTTP_417"},
      {423, "LOCERR_HTTP_423"},
      {509, "LOCERR_HTTP_509"},
      {700, "LOCERR_HTTP_COULD_NOT_RESOLVE_HOST"},
      {1016, "LOCERR_APP_DIRECT_QUERY_WORKLOAD_NOT_SUPPORTED"},
      {9511, "LOCERR_PERSISTENCE_SYNC_GET_CHUNK_INVALID_PARAMETERS"},
      {11048, "LOCERR_RELOAD_ACTION_BLOCKED_ENTITLEMENT"},
      {12004, "LOCERR_USER_AUTHENTICATION_FAILURE"},
      {22016, "LOCERR_EXTENGINE_GRPC_STATUS_UNAUTHENTICATED"},
      {23017, "LOCERR_LXW_ERROR_WORKSHEET_MAX_NUMBER_URLS_EXCEEDED"},
      {30034, "LOCERR_CURL_SSH"},
      {30237, "LOCERR_WIN_INTERNET_SERVER_UNREACHABLE"},
      {33002, "LOCERR_MQ_PROTOCOL_NO_RESPONE"},
      {33007, "LOCERR_MQ_PROTOCOL_INVALID_STATUS"},
      // Gaps between the runs.
      {21, ""},
      {418, ""},
      {1017, ""},
      {23000, ""},
      {33008, ""},
      {-2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeLookup(c.code), c.name) << c.code;
}

// Exponents are never written: 1e21 becomes a 1 with 21 zeros.
TEST(Float64, WritesNamesForNaNAndInfinitiesAndFixedNotationOtherwise) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::string json;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
      {inf, "\"Infinity\""},
      {-inf, "\"-Infinity\""},
      {100, "100"},
      {0.0000001, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {2.5, "2.5"},
      {-0.1, "-0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Float64(c.value).MarshalJSON(), c.json);
}

TEST(Float64, ReadsNumbersAndTheQuotedNamesOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string raw;
    bool ok;
    double value;  // NaN compared as NaN
  } cases[] = {
      {"12.5", true, 12.5},
      {"1e2", true, 100},
      {"-3", true, -3},
      {"\"NaN\"", true, std::numeric_limits<double>::quiet_NaN()},
      {"\"Infinity\"", true, inf},
      {"\"+Infinity\"", true, inf},
      {"\"-Infinity\"", true, -inf},
      {"\"12.5\"", false, 0},
      {"NaN", false, 0},
      {"Infinity", false, 0},
      {"+1", false, 0},
      {"", false, 0},
      {"1e400", false, inf},
      {"-1e400", false, -inf},
  };
  for (const auto& c : cases) {
    // Starts at 7, a value no case expects, to show that a refused input overwrites it too: with 0
    // for text that is no number, and with the infinity of the right sign for 1e400 and -1e400.
    Float64 f(7);
    auto st = f.UnmarshalJSON(c.raw);
    EXPECT_EQ(st.has_value(), c.ok) << c.raw;
    // NaN is not equal even to itself, so EXPECT_EQ would fail on a correct result.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(f.value)) << c.raw;
    } else {
      EXPECT_EQ(f.value, c.value) << c.raw;
    }
  }
  // The plus sign is accepted on reading but is not written back.
  Float64 f;
  ASSERT_TRUE(f.UnmarshalJSON("\"+Infinity\""));
  EXPECT_EQ(f.MarshalJSON(), "\"Infinity\"");
}

}  // namespace
}  // namespace kivo::pavo

// Engine numbers and raw members print as JSON values in the program's JSON output, never as
// encoded bytes.
TEST(Float64, RecordsWithEngineNumbersAndRawMembersPrintAsPlainJSON) {
  // The ordered type keeps members as they were added; the default one would sort them by name and
  // change the expected text.
  nlohmann::ordered_json record;
  to_json(record["kNum"], kivo::pavo::Float64(4));
  to_json(record["kNaN"], kivo::pavo::Float64(std::nan("")));
  // Only the white space of the raw text may change. 2.50 has to keep its last zero, which it
  // would lose by passing through a double.
  to_json(record["kProp"], kivo::pavo::RawJson(R"({ "a": [1, 2.50] })"));
  EXPECT_EQ(kivo::log::FormatAsJSON(record),
            "{\n  \"kNum\": 4,\n  \"kNaN\": \"NaN\",\n  \"kProp\": {\n    \"a\": [\n      1,\n      2.50\n   "
            " ]\n  }\n}\n");
}
