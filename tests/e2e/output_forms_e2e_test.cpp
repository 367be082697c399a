// Every output form of a list or a document, through the binary, against the bytes recorded for
// a table of answers (lists, documents, odd and malformed ones): standard output, standard error,
// the exit status and an output file stay exactly what they were.
//
// The recorded bytes live in tests/fixtures/output_forms, one file per answer. Running the test
// with KIVO_RECORD_OUTPUT_FORMS=1 writes them anew from the binary under test instead of
// comparing; that is only for a deliberate change of an output form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

struct Answer {
  std::string name;
  // The bodies in order: the first answers the command's own request, body i answers a request
  // whose query holds "page=i+1". "{base}" stands for the server's address.
  std::vector<std::string> bodies;
  std::string content_type = "application/json";  // empty: no Content-Type header
};

std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += i % 2 ? "[" : "{\"k\":";
  s += "1";
  for (int i = depth; i-- > 0;) s += i % 2 ? "]" : "}";
  return s;
}

// An item of 33 members and a nested object of 26, their keys in no order, one key of each
// given twice.
std::string WideObjects() {
  std::string item, nested;
  for (int i = 0; i < 30; ++i) {
    item += "\"m" + std::to_string(10 + (i * 7) % 30) + "\":" + std::to_string(i) + ",";
  }
  for (int i = 0; i < 26; ++i) {
    nested += "\"n" + std::to_string(10 + (i * 11) % 26) + "\":\"v" + std::to_string(i) + "\",";
  }
  return "{\"data\":[{" + item + "\"id\":\"w1\",\"meta\":{" + nested +
         "\"n17\":\"last\"},\"m13\":\"again\",\"name\":\"wide\"}]}";
}

// Items whose wanted members come after long nested values and strings, at many places of the
// blocks those are passed over in; wanted names given twice or in other cases; escaped keys of
// a wanted name's size; and wanted keys near an item's end.
std::string WalkEdges() {
  std::string items;
  for (int n = 40; n < 110; n += 7) {
    const std::string pad(n, 'p');
    items += "{\"meta\":{\"id\":\"inner\",\"s\":\"" + pad + "\\\\\",\"t\":[\"]}\\\"\",{\"name\":\"x\"}]},\"d\":\"" +
             pad + "\",\"id\":\"after-" + std::to_string(n) + "\",\"name\":\"N\"},";
  }
  items += R"({"id":"first","name":"a","ID":"x","id":"last","name":"b","Id":"y"},)"
           R"({"\u0063\u006cientId":"c18","NaMe":"n18"},{"CLIENTID":"c8"},)"
           R"({"resourceID":"r10","ATTRIBUTES":{"ID":"a10","Name":"A"},"name":"n10"},)"
           R"({"resourceATTRIBUTES":{"id":"ra18","name":"RA"},"NAME":"upper"},{"x":[1],"Id":"v"},)"
           R"({"x":1,"i\u0064":"e"},{"iD":"fold","id":"exact"},{"ID":"upper-first","Id":"mixed-last"},)"
           R"({"iD":"fold-first","Id":"mixed-last"},{"nam\u0065":"escaped","id\u0000":"no"})";
  return "{\"data\":[" + items + "]}";
}

const std::vector<Answer>& Answers() {
  static const std::vector<Answer> answers = {
      {"page",
       {"{\"data\":[{\"name\":\"n\\\"ame \\u00e9 <&> \\u2028 \xc3\xa9 \xe2\x80\xa8\",\"id\":\"s1\",\"n\":-1.25e+3,"
        "\"f\":1.50,\"z\":-0,\"e\":1E2,\"ok\":true,\"nil\":null,\"tags\":[\"a\",[],{}],\n"
        "  \"nested\":{\"k\":[1,{\"y\":\"\\\\y\\/\",\"x\":\"\\ud83d\\ude00\"}]},\"links\":{\"self\":{\"href\":"
        "\"/v1/spaces/s1\"}}},\n"
        " {\"id\":\"s2\",\"ID\":\"alt\",\"links\":{\"related\":\"x\"},\"attributes\":{\"id\":\"a2\",\"name\":\"A2\"},"
        "\"resourceId\":\"r2\",\"name\":\"two\"},\t{\"Id\":\"s3\",\"clientId\":\"c3\",\"name\":\"three\","
        "\"links\":{\"Self\":null,\"next\":{\"href\":\"n\"}}},\r\n"
        "{\"clientId\":\"c4\",\"links\":{\"self\":null},\"name\":\"four\",\"resourceAttributes\":{\"id\":\"ra4\","
        "\"name\":\"RA4\"}}, {\"b\":1,\"a\":2,\"a\":3,\"id\":\"dup\",\"name\":\"five\",\"attributes\":{\"id\":\"a5\"}}"
        "],\"links\":{\"self\":{\"href\":\"/v1/spaces\"}}}"}},
      {"two-pages",
       {R"({"data":[{"id":"p1","name":"one"},{"id":"p2","name":"two"}],"links":{"next":{"href":"{base}/api/v1/spaces?page=2"}}})",
        R"({"data":[{"id":"p3","name":"three"},{"id":"p4","name":"four"}],"links":{"self":{"href":"x"}}})"}},
      {"empty-last-page",
       {R"({"links":{"next":{"href":"{base}/api/v1/spaces?page=2"}},"data":[{"id":"p1","name":"one"}]})",
        R"({"data":[],"links":{"next":{"href":"{base}/api/v1/spaces?page=3"}}})",
        R"({"data":[{"id":"p3"}]})"}},
      {"empty", {R"({"data":[]})"}},
      {"object", {R"({"id":"x1","name":"One","links":{"self":{"href":"h"}},"b":[1.0,2,{"z":1,"a":2}]})"}},
      {"data-object", {R"({"data":{"id":"d1","name":"D","links":{"self":"s"}},"id":"outer"})"}},
      {"data-null", {R"({"data":null,"id":"x"})"}},
      {"top-list", {R"([{"id":"l1","name":"L1"},{"name":"L2"}])"}},
      {"dup-data", {R"({"data":[{"id":"a"}],"data":[{"id":"b"},{"id":"c"}]})"}},
      {"dup-data-reset", {R"({"data":[{"id":"a"}],"data":null,"id":"outer"})"}},
      {"case-data", {R"({"Data":[{"id":"c1"}],"id":"outer"})"}},
      {"case-data-after", {R"({"data":[{"id":"a"}],"DATA":[{"id":"b"}]})"}},
      {"case-data-before", {R"({"DATA":[{"id":"b"}],"data":[{"id":"a"}]})"}},
      {"escaped-key", {R"({"d\u0061ta":[{"id":"e1","name":"E"}]})"}},
      {"truncated", {R"({"data":[{"id":"a"},{"id":"b")"}},
      {"bad-after-data", {R"({"data":[{"id":"a"}] x})"}},
      {"bad-in-item", {R"({"data":[{"id":"a",}]})"}},
      {"trailing", {R"({"data":[{"id":"a"}]} extra)"}},
      {"not-json", {"hello world"}},
      {"newline-only", {"\n"}},
      {"leading-space", {"  {\"data\":[{\"id\":\"a\"}]}\n"}},
      {"whitespace", {" { \"data\" :\n[ { \"id\" : \"w\" , \"name\":\"W\" }\t, {\"id\":\"v\"} ] } \n"}},
      {"invalid-utf8", {"{\"data\":[{\"id\":\"u1\",\"name\":\"\xff bad\"}]}"}},
      {"lone-surrogate", {R"({"data":[{"id":"u2","name":"\ud800 lone"}]})"}},
      {"overflow", {R"({"data":[{"id":"o1","n":1e999}]})"}},
      {"numbers",
       {R"({"data":[{"id":"n1","a":-0,"b":1.0,"c":1E2,"d":0.1,"e":1e-7,"f":1e21,"g":123.456e10,"h":-0.0,)"
        R"("i":5e-324,"j":1.7976931348623157e308,"k":123456789012345678901234567890,"l":-9223372036854775809,)"
        R"("m":18446744073709551615,"o":-9223372036854775808,"p":1.5e-7,"q":0.000001}]})"}},
      {"deep", {"{\"data\":[{\"id\":\"d\",\"v\":" + Nested(40) + "}]}"}},
      {"no-type", {R"({"data":[{"id":"t1"}]})"}, ""},
      {"text-plain", {R"({"data":[{"id":"t1"}]})"}, "text/plain"},
      {"unsorted", {R"({"data":[{"z":{"b":1,"a":[{"d":1,"c":2}]},"id":"u","a":"first","Z":0,"_":1}]})"}},
      {"id-types", {R"({"data":[{"id":"ok","name":"fine"},{"id":5,"name":"x"}]})"}},
      {"id-missing", {R"({"data":[{"id":"ok"},{"name":""},{"other":1}]})"}},
      {"odd-items", {R"({"data":[null,5,"s",[1],{"id":"ok","name":7,"ID":true}]})"}},
      {"links-variants",
       {R"({"data":[{"id":"l1","links":[1]},{"id":"l2","links":{"prev":0}},{"id":"l3","links":{"self":null,"Next":null}},)"
        R"({"id":"l4","links":{"a":1},"links":{"self":1}},{"id":"l5","links":{"self":1},"links":{"a":1}},)"
        R"({"links":{"self":1},"id":"l6","a":1},{"links":{"self":{"x":1}}},{"id":"l8","links":{"self":1,"self":null}}]})"}},
      {"attribute-types", {R"({"data":[{"attributes":{"id":"a1"}},{"attributes":{"id":5}}]})"}},
      {"apps",
       {R"({"data":[{"resourceId":"r1","attributes":{"id":"a1","name":"App One"}},{"resourceAttributes":{"id":"a2","name":"Two"},"id":"i2"},)"
        R"({"attributes":{"id":"a-very-long-identifier-of-more-than-41-characters","name":"Long"},"resourceAttributes":{"id":"no"}}]})"}},
      {"apps-two-pages",
       {R"({"data":[{"resourceId":"r1","attributes":{"id":"a1","name":"One"}},{"resourceId":"r2","attributes":{"id":"a2","name":"Two"}}],"links":{"next":{"href":"{base}/api/v1/items?page=2"}}})",
        R"({"data":[{"resourceId":"r3","attributes":{"id":"a3","name":"Three"}},{"resourceId":"r4","attributes":{"id":"a4"}}]})"}},
      {"attributes-null", {R"({"data":[{"id":"n1","attributes":null,"resourceAttributes":{"id":"r1","name":"R"}}]})"}},
      // Bytes the encoder rewrites (<, >, &, bytes outside ASCII, escapes) on either side of
      // each sixteen-byte block of a string, in values and in keys, and strings that end just
      // before, at and past a block.
      {"block-edges",
       {"{\"data\":[{\"id\":\"fifteen-bytes-1\",\"name\":\"sixteen-bytes-12\",\"v\":\"seventeen-bytes-1\"},"
        "{\"id\":\"b2\",\"a\":\"0123456789abcde<\",\"b\":\"0123456789abcdef>\",\"c\":\"0123456789abcdefg&\"},"
        "{\"id\":\"b3\",\"a\":\"0123456789abcdefghijklmnopqrstu\xc3\xa9\",\"b\":\"\xe2\x80\xa8"
        "0123456789abcdefghijklmnopqrstuvwxyz\"},"
        "{\"id\":\"b4\",\"a\":\"0123456789abcdefghijklmnopqrstuvwxyz\\\"q\",\"b\":\"x\\u003c"
        "0123456789abcdef\"},"
        "{\"id\":\"b5\",\"a-key-of-more-than-sixteen-bytes\":1,\"a-key-of-more-than-sixteen-bytes&\":2,"
        "\"z-key-of-more-than-sixteen-bytes-\xc3\xa9\":3},"
        "{\"id\":\"b6\",\"0123456789abcdef0123456789abcdef\":\"<\",\"name\":\"&\"}]}"}},
      // Items as a server that does not sort writes them: keys in no order at every level, a
      // repeated key, large and exact numbers, escapes, over three pages.
      {"unsorted-pages",
       {R"({"links":{"next":{"href":"{base}/api/v1/spaces?page=2"}},"data":[{"name":"one","id":"u1","size":12345678901234567890123,)"
        R"("ratio":0.1000000000000000055511151231257827,"meta":{"z":[{"y":1.0,"x":-0,"w":1E2},"<&>"],"a":{"d":-1.25e+3,"c":"\u003c\/"}},)"
        R"("links":{"self":{"href":"/v1/spaces/u1"}},"b":1,"b":2}]})",
        R"({"data":[{"z":{"links":{"self":1}},"id":"u2","a":18446744073709551616,"name":"two"},{"id":"u3","name":"three",)"
        R"("\u00e9":1,"e":2,"E":3}],"links":{"next":{"href":"{base}/api/v1/spaces?page=3"}}})",
        R"({"data":[{"name":"four","id":"u4","n":-9223372036854775809}]})"}},
      // Documents that are not lists, with their keys in no order and numbers a float64 cannot
      // hold.
      {"object-numbers",
       {R"({"name":"o","id":"o1","big":12345678901234567890123,"exact":0.1000000000000000055511151231257827,)"
        R"("z":{"b":-0,"a":1.0},"links":{"self":{"href":"h"}}})"}},
      {"data-object-numbers", {R"({"id":"outer","data":{"z":1E2,"id":"d1","a":12345678901234567890123,"links":{"self":"s"}}})"}},
      // Bodies that are not JSON, as a test suite of invalid JSON has them, and an empty one.
      {"invalid-comma", {"[1,]"}},
      {"invalid-quote", {"{'a':1}"}},
      {"invalid-escape", {R"(["\x"])"}},
      {"invalid-number", {"[01]"}},
      {"empty-body", {""}},
      // Keys that stand for a wanted name only once decoded, or only without regard to case, and
      // keys of a wanted name's size that hold an escape; identifiers and names with an escape or
      // a byte outside ASCII at either side of sixteen bytes, some at an item's very end.
      {"key-shapes",
       {"{\"data\":[{\"\\u0069d\":\"e1\",\"n\\u0061me\":\"N1\"},{\"id\":\"x\",\"\\u0069d\":\"e2\",\"\\/me\":1,\"\\/\":2},"
        "{\"iD\":\"fold\",\"NAME\":\"upper\",\"\\u0049\\u0044\":\"esc-ID\"},{\"i\\\"\":\"q\",\"clientId\":\"c\\u0031\"},"
        "{\"id\":\"0123456789abcde\\u00e9\",\"name\":\"0123456789abcdef\\\\\"},"
        "{\"name\":\"0123456789abcd\xc3\xa9\",\"id\":\"0123456789abcdef\xc3\xa9\"},"
        "{\"id\":\"\\\"\",\"name\":\"\"},{\"id\":\"\",\"ID\":\"\\u0041\",\"name\":\"z\"},"
        "{\"name\":\"n-only-\\u00e9-0123456789abcdef\"},{\"r\\u0065sourceId\":\"r9\",\"attributes\":{\"\\u0069d\":\"a9\",\"n\\u0061me\":\"A9\"}}]}"}},
      // Escapes of half a surrogate pair, alone, at a string's ends, before and after a whole
      // pair and in a key: the decoder reads each as U+FFFD. With a number that a double
      // cannot hold the answer is still one the decoder refuses.
      {"lone-surrogates",
       {R"({"data":[{"id":"i1","name":"\ud800\ud83d\ude00 \udc00x\uDBFF","\udfffk":"\u00e9\ud800\ud800"},)"
        R"({"id":"i\ud800 2","name":"two"}]})"}},
      {"lone-surrogate-overflow", {R"({"data":[{"id":"i1","name":"\ud800","n":1E400}]})"}},
      // A list as a server writes it (members in no order at every level, four deep, every
      // kind of number and escape, long text), and objects of more members than a short
      // sort takes, in no order, a key repeated among them.
      {"server-list", {ReadFile(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/answers/server-list.json")}},
      {"wide-objects", {WideObjects()}},
      {"walk-edges", {WalkEdges()}},
  };
  return answers;
}

struct Form {
  std::string name;
  std::vector<std::string> args;  // "{file}" stands for an output file in the home folder
  std::string server_type = "cloud";
};

const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {"space ls", {"space", "ls"}},
      {"space ls --json", {"space", "ls", "--json"}},
      {"space ls --raw", {"space", "ls", "--raw"}},
      {"space ls -q", {"space", "ls", "-q"}},
      {"space ls --limit 3", {"space", "ls", "--limit", "3"}},
      {"space ls --limit 3 -q", {"space", "ls", "--limit", "3", "-q"}},
      {"app ls", {"app", "ls"}},
      {"app ls -q", {"app", "ls", "-q"}},
      {"app ls --limit 3", {"app", "ls", "--limit", "3"}},
      {"raw get", {"raw", "get", "v1/spaces"}},
      {"raw get --raw", {"raw", "get", "v1/spaces", "--raw"}},
      {"raw get -q", {"raw", "get", "v1/spaces", "-q"}},
      {"raw get --human", {"raw", "get", "v1/spaces", "--human"}},
      {"raw get limit=3", {"raw", "get", "v1/spaces", "--query", "limit=3"}},
      {"raw get limit=3 -q", {"raw", "get", "v1/spaces", "--query", "limit=3", "-q"}},
      {"raw get --output-file", {"raw", "get", "v1/spaces", "--output-file", "{file}"}},
      {"windows raw get", {"raw", "get", "v1/spaces"}, "windows"},
      {"windows raw get -q", {"raw", "get", "v1/spaces", "-q"}, "windows"},
      {"windows raw get --human", {"raw", "get", "v1/spaces", "--human"}, "windows"},
  };
  return forms;
}

struct FormOutcome {
  int status = 0;
  std::string out, err;
  std::optional<std::string> file;
  bool operator==(const FormOutcome&) const = default;
};

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

std::string FixturePath(const std::string& answer) {
  return std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/output_forms/" + answer + ".txt";
}

// One record per form: "=== name", then "status N", "out LEN", the bytes, "err LEN", the bytes,
// "file LEN" (-1: no file) and the bytes, each block of bytes followed by a line end.
std::string Serialize(const std::vector<std::pair<std::string, FormOutcome>>& outcomes) {
  std::string s;
  auto block = [&](const char* label, const std::string& bytes) {
    s += std::string(label) + " " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
  };
  for (const auto& [name, o] : outcomes) {
    s += "=== " + name + "\nstatus " + std::to_string(o.status) + "\n";
    block("out", o.out);
    block("err", o.err);
    if (o.file) {
      block("file", *o.file);
    } else {
      s += "file -1\n";
    }
  }
  return s;
}

std::map<std::string, FormOutcome> Parse(const std::string& s) {
  std::map<std::string, FormOutcome> out;
  size_t at = 0;
  auto line = [&] {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) throw std::runtime_error("fixture ends early");
    std::string l = s.substr(at, end - at);
    at = end + 1;
    return l;
  };
  auto block = [&](const std::string& label) -> std::optional<std::string> {
    std::string l = line();
    if (!l.starts_with(label + " ")) throw std::runtime_error("expected " + label + ", found " + l);
    long long n = std::stoll(l.substr(label.size() + 1));
    if (n < 0) return std::nullopt;
    std::string bytes = s.substr(at, static_cast<size_t>(n));
    at += static_cast<size_t>(n) + 1;
    return bytes;
  };
  while (at < s.size()) {
    std::string name = line();
    if (!name.starts_with("=== ")) throw std::runtime_error("expected a record, found " + name);
    FormOutcome o;
    std::string st = line();
    o.status = std::stoi(st.substr(std::string("status ").size()));
    o.out = block("out").value_or("");
    o.err = block("err").value_or("");
    o.file = block("file");
    out[name.substr(4)] = o;
  }
  return out;
}

class OutputFormsE2E : public ::testing::TestWithParam<Answer> {};

// Serves the answer's bodies by page, whole with a length (chunk 0) or in chunks of that size.
void Serve(fakes::HttpServer& server, const Answer& answer, size_t chunk) {
  std::string base = server.base_url();
  server.Fallback([answer, base, chunk](const fakes::RecordedRequest& req) {
    size_t page = 0;
    for (size_t i = 1; i < answer.bodies.size(); ++i) {
      if (req.target.find("page=" + std::to_string(i + 1)) != std::string::npos) page = i;
    }
    std::string body = Replace(answer.bodies[page], "{base}", base);
    fakes::FakeResponse r;
    if (!answer.content_type.empty()) r.headers = {{"Content-Type", answer.content_type}};
    if (chunk > 0 && !body.empty()) {
      for (size_t at = 0; at < body.size(); at += chunk) r.chunks.push_back(body.substr(at, chunk));
    } else {
      r.body = body;
    }
    return r;
  });
}

FormOutcome RunForm(const Home& home, const fakes::HttpServer& server, const Form& form) {
  const std::string file = home.path() + "/out.json";
  std::filesystem::remove(file);
  std::vector<std::string> args;
  for (const auto& a : form.args) args.push_back(a == "{file}" ? file : a);
  std::vector<std::string> flags = form.server_type == "cloud" ? CloudFlags(server.base_url())
                                                               : ServerFlags(server.base_url(), form.server_type);
  Result r = RunKivo(home, With(args, flags));
  FormOutcome o;
  o.status = r.status;
  o.out = Replace(r.out, server.base_url(), "{base}");
  o.err = Replace(r.err, server.base_url(), "{base}");
  if (std::filesystem::exists(file)) o.file = Replace(ReadFile(file), server.base_url(), "{base}");
  return o;
}

TEST_P(OutputFormsE2E, EveryFormWritesTheRecordedBytes) {
  const Answer& answer = GetParam();
  Home home;
  const bool record = std::getenv("KIVO_RECORD_OUTPUT_FORMS") != nullptr;
  if (record) {
    fakes::HttpServer server;
    Serve(server, answer, 0);
    std::vector<std::pair<std::string, FormOutcome>> outcomes;
    for (const auto& form : Forms()) outcomes.emplace_back(form.name, RunForm(home, server, form));
    std::filesystem::create_directories(std::filesystem::path(FixturePath(answer.name)).parent_path());
    std::ofstream(FixturePath(answer.name), std::ios::binary) << Serialize(outcomes);
    return;
  }
  const std::string text = ReadFile(FixturePath(answer.name));
  ASSERT_FALSE(text.empty()) << "no recorded bytes for " << answer.name;
  const std::map<std::string, FormOutcome> want = Parse(text);
  for (bool chunked : {false, true}) {
    fakes::HttpServer server;
    Serve(server, answer, chunked ? 5 : 0);
    for (const auto& form : Forms()) {
      auto it = want.find(form.name);
      ASSERT_NE(it, want.end()) << "no record of " << form.name;
      FormOutcome got = RunForm(home, server, form);
      const std::string what = answer.name + ", " + form.name + (chunked ? ", chunked" : "");
      EXPECT_EQ(got.status, it->second.status) << what;
      EXPECT_EQ(got.out, it->second.out) << what;
      EXPECT_EQ(got.err, it->second.err) << what;
      EXPECT_EQ(got.file, it->second.file) << what;
    }
  }
}

std::string TestName(const ::testing::TestParamInfo<Answer>& info) {
  std::string n = info.param.name;
  for (char& c : n) {
    if (c == '-') c = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Answers, OutputFormsE2E, ::testing::ValuesIn(Answers()), TestName);

// The JSON answers with a list member, each page with white space of more than a megabyte at
// the start of its list, which an answer held whole and one written as it arrives must both
// read over. Left out: answers with a second list member of the name, which a list written as
// it arrives cannot take back (the first one is written).
struct LongAnswer {
  Answer answer;
  // The answer is not valid JSON (or holds what the decoder refuses): where a form took it
  // whole as text, an answer written as it arrives has written part of it and fails instead;
  // only the forms that failed on the short answer are compared.
  bool invalid = false;
};

std::vector<LongAnswer> LongAnswers() {
  static const std::set<std::string> two_lists = {"dup-data", "dup-data-reset", "case-data-before"};
  static const std::set<std::string> invalid = {"truncated", "bad-after-data", "bad-in-item", "trailing",
                                                "invalid-utf8", "overflow", "lone-surrogate-overflow"};
  std::vector<LongAnswer> out;
  for (const Answer& a : Answers()) {
    if (a.content_type != "application/json" || two_lists.contains(a.name)) continue;
    Answer padded = a;
    bool any = false;
    for (std::string& body : padded.bodies) {
      const size_t at = body.find("\"data\":[");
      if (at == std::string::npos) continue;
      body.insert(at + 8, std::string((1 << 20) + 100'000, ' '));
      any = true;
    }
    if (any) out.push_back({std::move(padded), invalid.contains(a.name)});
  }
  return out;
}

class LongOutputFormsE2E : public ::testing::TestWithParam<LongAnswer> {};

// Served in chunks of an odd size, so that items and tokens are cut between the reads. The
// raw forms write the answer's own bytes and are left out. A form that fails gives the
// recorded status and message; what it wrote before the failure may differ, since an answer
// past a megabyte is written as it arrives.
TEST_P(LongOutputFormsE2E, EveryFormWritesWhatItWritesForTheShortAnswer) {
  const Answer& answer = GetParam().answer;
  Home home;
  const std::map<std::string, FormOutcome> want = Parse(ReadFile(FixturePath(answer.name)));
  fakes::HttpServer server;
  Serve(server, answer, 4093);
  for (const auto& form : Forms()) {
    if (std::ranges::find(form.args, "--raw") != form.args.end()) continue;
    auto it = want.find(form.name);
    ASSERT_NE(it, want.end()) << "no record of " << form.name;
    if (GetParam().invalid && it->second.status == 0) continue;
    FormOutcome got = RunForm(home, server, form);
    const std::string what = answer.name + ", " + form.name;
    EXPECT_EQ(got.status, it->second.status) << what;
    EXPECT_EQ(got.err, it->second.err) << what;
    if (it->second.status == 0) {
      EXPECT_EQ(got.out, it->second.out) << what;
      EXPECT_EQ(got.file, it->second.file) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, LongOutputFormsE2E, ::testing::ValuesIn(LongAnswers()),
                         [](const ::testing::TestParamInfo<LongAnswer>& info) {
                           return TestName({info.param.answer, info.index});
                         });

}  // namespace
}  // namespace kivo::e2e
