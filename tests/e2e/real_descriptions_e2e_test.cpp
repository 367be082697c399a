// Published API descriptions (tests/fixtures/openapi-real, unchanged but for gzip) added as a user
// adds them: the commands they give, the operations they leave out and why, and the requests of a
// seeded sample of their commands, with the values each operation's schemas ask for. The museum
// example, a hosting API's description of the older version and a cloud API's description split
// over thousands of files are checked by a validating mock of their own description (Prism, from
// npm, installed by scripts/test-peers.sh); the two that it cannot load in reasonable time are
// checked against the fake server's record of each request, a form body decoded pair by pair
// against its schema.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url/url.h"
#include "platform/yaml/yaml.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/missing_peer.h"
#include "tests/net/peers.h"

namespace kivo::e2e {
namespace {

using PlainJson = nlohmann::json;
std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  if (!f) return out;
  char buf[1 << 16];
  for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

struct ListedRow {
  std::string method, path, command, args;
};

// The operation listing's rows ("kivo tree"), columns placed by the header.
std::vector<ListedRow> Rows(const std::string& listing) {
  std::istringstream in(listing);
  std::string header;
  std::getline(in, header);
  const std::size_t path_at = header.find("PATH"), command_at = header.find("COMMAND"),
                    args_at = header.find("ARGS"), flags_at = header.find("FLAGS");
  auto field = [](const std::string& line, std::size_t from, std::size_t to) {
    if (from >= line.size()) return std::string();
    std::string f = line.substr(from, to - from);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
  };
  std::vector<ListedRow> rows;
  for (std::string line; std::getline(in, line);) {
    rows.push_back({field(line, 0, path_at), field(line, path_at, command_at), field(line, command_at, args_at),
                    field(line, args_at, flags_at)});
  }
  return rows;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

PlainJson ReadTree(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (path.ends_with(".json")) return PlainJson::parse(text.str(), nullptr, false);
  auto tree = yaml::YamlToJson(text.str());
  EXPECT_TRUE(tree.has_value()) << path;
  return tree ? PlainJson::parse(tree->dump()) : PlainJson();
}

// A description split over files as one document: the entry file's tree, every other file it
// reaches under "x-files" by its path, and each reference a pointer into that one document, so
// that a reference is followed as one inside a single file is.
PlainJson Bundled(const std::string& entry) {
  namespace fs = std::filesystem;
  const std::string root = fs::weakly_canonical(entry).string();
  auto key_of = [&](const std::string& file) {
    if (file == root) return std::string();
    std::string key = "/x-files/";
    for (char c : file) key += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return key;
  };
  PlainJson doc;
  std::vector<std::string> todo = {root};
  std::set<std::string> read;
  while (!todo.empty()) {
    const std::string file = todo.back();
    todo.pop_back();
    if (!read.insert(file).second) continue;
    PlainJson tree = ReadTree(file);
    std::vector<PlainJson*> nodes = {&tree};
    while (!nodes.empty()) {
      PlainJson* node = nodes.back();
      nodes.pop_back();
      if (node->is_object() && node->contains("$ref") && (*node)["$ref"].is_string()) {
        const std::string ref = (*node)["$ref"];
        const std::size_t hash = ref.find('#');
        const std::string target = ref.substr(0, hash), pointer = hash == std::string::npos ? "" : ref.substr(hash + 1);
        std::string to = file;
        if (!target.empty()) {
          to = fs::weakly_canonical(fs::path(file).parent_path() / target).string();
          todo.push_back(to);
        }
        (*node)["$ref"] = "#" + key_of(to) + pointer;
      }
      if (node->is_structured()) {
        for (PlainJson& child : *node) nodes.push_back(&child);
      }
    }
    if (file == root) {
      const PlainJson files = doc.is_object() && doc.contains("x-files") ? doc["x-files"] : PlainJson::object();
      doc = std::move(tree);
      doc["x-files"] = files;
    } else {
      doc["x-files"][file] = std::move(tree);
    }
  }
  return doc;
}

// The description's own JSON, with local references followed where a value is looked at.
class Described {
 public:
  explicit Described(PlainJson doc) : doc_(std::move(doc)) {}
  const PlainJson& doc() const { return doc_; }
  const PlainJson& Resolved(const PlainJson& node, int depth = 0) const {
    if (depth < 16 && node.is_object() && node.contains("$ref") && node["$ref"].is_string()) {
      const std::string ref = node["$ref"];
      if (ref.starts_with("#/")) {
        const PlainJson::json_pointer at(ref.substr(1));
        if (doc_.contains(at)) return Resolved(doc_.at(at), depth + 1);
      }
    }
    return node;
  }
  // The required members of an object schema, those of its allOf members (and theirs) included.
  std::vector<std::pair<std::string, PlainJson>> RequiredMembers(const PlainJson& schema_ref) const {
    PlainJson properties = PlainJson::object();
    std::vector<std::string> required;
    Gather(schema_ref, properties, required, 0);
    std::vector<std::pair<std::string, PlainJson>> out;
    for (const std::string& n : required) {
      if (properties.contains(n)) out.emplace_back(n, properties[n]);
    }
    return out;
  }
  // A value the schema accepts, as JSON: an object of its required members, a list of one
  // element, or the flag's text typed.
  PlainJson JsonValueFor(const PlainJson& schema_ref, int depth = 0) const {
    const PlainJson& s = Resolved(schema_ref);
    if (!s.is_object() || depth > 8) return PlainJson::object();
    const std::string type = s.value("type", s.contains("properties") || s.contains("allOf") ? "object" : "");
    if (type == "object") {
      PlainJson out = PlainJson::object();
      for (const auto& [name, prop] : RequiredMembers(s)) out[name] = JsonValueFor(prop, depth + 1);
      return out;
    }
    if (type == "array") {
      // As many elements as the list must have, each told apart where they must differ.
      PlainJson list = PlainJson::array();
      const PlainJson element = s.contains("items") ? JsonValueFor(s["items"], depth + 1) : PlainJson("x");
      for (std::size_t i = 0; i < std::max<std::size_t>(1, s.value("minItems", 1)); ++i) {
        list.push_back(element.is_string() && i > 0 ? PlainJson(element.get<std::string>() + std::to_string(i)) : element);
      }
      return list;
    }
    const std::string text = ValueFor(s, depth);
    if (type == "integer" || type == "number") return PlainJson::parse(text.empty() ? "1" : text, nullptr, false);
    if (type == "boolean") return text != "false";
    return text.empty() ? PlainJson("x") : PlainJson(text);
  }
  // A value the schema accepts, as a flag's text; empty when none is made here.
  std::string ValueFor(const PlainJson& schema_ref, int depth = 0) const {
    const PlainJson& s = Resolved(schema_ref);
    if (!s.is_object() || depth > 8) return "";
    if (s.contains("example") && s["example"].is_primitive() && !s["example"].is_null()) return Text(s["example"]);
    if (s.contains("enum") && s["enum"].is_array() && !s["enum"].empty() && s["enum"][0].is_primitive())
      return Text(s["enum"][0]);
    if (s.contains("default") && s["default"].is_primitive() && !s["default"].is_null()) return Text(s["default"]);
    for (const char* alt : {"anyOf", "oneOf", "allOf"}) {
      if (s.contains(alt) && s[alt].is_array()) {
        for (const PlainJson& m : s[alt]) {
          if (std::string v = ValueFor(m, depth + 1); !v.empty()) return v;
        }
      }
    }
    const std::string type = s.value("type", s.contains("properties") ? "object" : "string");
    const std::string format = s.value("format", "");
    if (type == "integer" || type == "number") {
      return std::to_string(s.contains("minimum") && s["minimum"].is_number() ? std::max(1, s["minimum"].get<int>()) : 1);
    }
    if (type == "boolean") return "true";
    if (type == "array") return s.contains("items") ? ValueFor(s["items"], depth + 1) : "";
    if (type != "string") return "";
    if (format == "uuid") return "3fa85f64-5717-4562-b3fc-2c963f66afa6";
    if (format == "date") return "2024-01-02";
    if (format == "date-time") return "2024-01-02T03:04:05Z";
    if (format == "email") return "ann@example.com";
    if (format == "ipv4") return "192.0.2.1";
    if (format == "ipv6") return "2001:db8::1";
    if (format == "uri" || format == "url") return "https://example.com/x";
    const std::size_t min = s.value("minLength", 1);
    return std::string(std::max<std::size_t>(min, 1), 'x');
  }

 private:
  void Gather(const PlainJson& schema_ref, PlainJson& properties, std::vector<std::string>& required, int depth) const {
    const PlainJson& s = Resolved(schema_ref);
    if (!s.is_object() || depth > 8) return;
    if (s.contains("properties") && s["properties"].is_object()) {
      for (const auto& [k, v] : s["properties"].items()) properties[k] = v;
    }
    for (const PlainJson& n : s.value("required", PlainJson::array())) required.push_back(n.get<std::string>());
    if (s.contains("allOf") && s["allOf"].is_array()) {
      for (const PlainJson& m : s["allOf"]) Gather(m, properties, required, depth + 1);
    }
    // Of alternatives, the value made is the first one's.
    for (const char* alt : {"oneOf", "anyOf"}) {
      if (s.contains(alt) && s[alt].is_array() && !s[alt].empty()) Gather(s[alt][0], properties, required, depth + 1);
    }
  }
  static std::string Text(const PlainJson& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }
  PlainJson doc_;
};

struct Real {
  const char* name;
  const char* file;
  std::string prefix;       // of kivo's paths before the description's own
  std::size_t commands;     // rows of the operation listing it adds
  std::size_t body_left_out;
  std::size_t taken_by_later;
  std::size_t sample;
  bool prism;  // checked by the validating mock, else by the fake server's record
  const char* authorization = "Basic dXNlcjpwYXNz";  // the scheme the description asks for
  const char* entry = nullptr;  // of a description split over the files of `file`.tar.gz
};

void PrintTo(const Real& r, std::ostream* os) { *os << r.file; }

class RealDescriptionsE2E : public ::testing::TestWithParam<Real> {
 protected:
  void SetUp() override {
    const Real& r = GetParam();
    const std::string fixtures = std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi-real/";
    if (r.entry) {
      const std::string unpack = "tar -xzf '" + fixtures + r.file + ".tar.gz' -C '" + home_.path() + "'";
      ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
      path_ = home_.path() + "/" + r.entry;
    } else {
      const std::string packed = fixtures + r.file + ".gz";
      text_ = Gunzip(packed);
      ASSERT_FALSE(text_.empty()) << packed;
      path_ = home_.path() + "/" + r.file;
      WriteFile(path_, text_);
    }
    if (r.prism && (access(kModules, F_OK) != 0 || access("/usr/bin/node", X_OK) != 0)) {
      KIVO_PEER_MISSING("the validating mock is not installed (run scripts/test-peers.sh): " << kModules);
    }
  }
  PlainJson Document() const {
    if (GetParam().entry) return Bundled(path_);
    if (std::string(GetParam().file).ends_with(".json")) return PlainJson::parse(text_);
    auto tree = yaml::YamlToJson(text_);
    EXPECT_TRUE(tree.has_value());
    return tree ? PlainJson::parse(tree->dump()) : PlainJson();
  }

  Home home_;
  std::string text_, path_;
};

// Each count as the description gives it: a body too large for flags is named, so is each
// operation whose command name a later one takes.
std::size_t Counted(const std::string& said, const std::string& head) {
  std::size_t n = 0;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(head)) continue;
    const std::size_t times = line.rfind(" (");
    n += times != std::string::npos && line.find(" times", times) != std::string::npos
             ? std::stoul(line.substr(times + 2))
             : 1;
  }
  return n;
}

TEST_P(RealDescriptionsE2E, AddedItGivesItsCommandsAndASampleOfThemSendsWhatItDescribes) {
  const Real& r = GetParam();
  Home empty;
  const std::vector<ListedRow> built_in = Rows(RunKivo(empty, {"tree"}).out);
  Result add = RunKivo(home_, {"spec", "add", path_, "--name", "real"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(add.err.ends_with("Added specification [\"real\"]\n")) << add.err;
  EXPECT_EQ(Counted(add.err, "could not build body options for "), r.body_left_out) << add.err;
  const std::string taken = "Warning: " + std::to_string(r.taken_by_later) + " operations of \"real\" get no command: "
                            "their command names are taken by later operations";
  if (r.taken_by_later > 0) {
    EXPECT_NE(add.err.find(taken), std::string::npos) << add.err;
  } else {
    EXPECT_EQ(add.err.find("taken by"), std::string::npos) << add.err;
  }

  std::vector<ListedRow> rows;
  for (const ListedRow& row : Rows(RunKivo(home_, {"tree"}).out)) {
    const bool built = std::any_of(built_in.begin(), built_in.end(), [&](const ListedRow& b) {
      return b.method == row.method && b.path == row.path && b.command == row.command;
    });
    if (!built) rows.push_back(row);
  }
  EXPECT_EQ(rows.size(), r.commands);
  // An "edit" command opens the user's editor on what it gets: no request to sample here.
  std::erase_if(rows, [](const ListedRow& row) { return row.command.ends_with(" edit"); });

  const Described described(Document());
  std::mt19937 random(55);
  std::shuffle(rows.begin(), rows.end(), random);
  rows.resize(std::min(rows.size(), r.sample));

  net::testing::Peer peer;
  fakes::HttpServer server;
  server.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  std::string base = server.base_url();
  const std::string log = home_.path() + "/mock.jsonl";
  if (r.prism) {
    const int port = net::testing::FreePort();
    // Prism reads the whole description, all its files, before it listens.
    ASSERT_TRUE(peer.Start({"/usr/bin/node", KIVO_SOURCE_DIR "/tests/peers/prism_mock.mjs", std::to_string(port), path_,
                            kModules, r.prefix, log, r.authorization},
                           port, "listening\n", "", std::chrono::seconds(90)))
        << "the validating mock did not start";
    base = "http://127.0.0.1:" + std::to_string(port);
  }

  std::size_t accepted = 0;
  std::string refused;
  for (const ListedRow& row : rows) {
    SCOPED_TRACE(row.method + " " + row.path);
    // A description's path that starts with kivo's own prefix is sent as it is; one that ends
    // in a slash is sent without it.
    std::string own = row.path.substr(r.prefix.size());
    for (const std::string& other : {own + "/", row.path}) {
      if (!described.doc()["paths"].contains(own)) own = other;
    }
    if (!described.doc()["paths"].contains(own)) {
      refused += row.command + ": " + row.path + " is no path of the description\n";
      continue;
    }
    const PlainJson& item = described.Resolved(described.doc()["paths"][own]);
    std::string method = row.method;
    std::transform(method.begin(), method.end(), method.begin(), ::tolower);
    const PlainJson& op = described.Resolved(item[method]);
    std::vector<std::string> line = Words(row.command);
    std::vector<PlainJson> params;
    for (const PlainJson* list : {&op, &item}) {
      if (list->contains("parameters")) {
        for (const PlainJson& p : (*list)["parameters"]) params.push_back(described.Resolved(p));
      }
    }
    // The path's variables: the last is the argument when the command takes one.
    std::vector<std::string> variables;
    for (std::size_t at = own.find('{'); at != std::string::npos; at = own.find('{', at + 1)) {
      variables.push_back(own.substr(at + 1, own.find('}', at) - at - 1));
    }
    // A parameter of the older version is its own schema.
    auto own_schema = [](const PlainJson& p) { return p.contains("schema") ? p["schema"] : p; };
    auto schema_of = [&](const std::string& name) {
      for (const PlainJson& p : params) {
        if (p.value("name", "") == name) return own_schema(p);
      }
      return PlainJson::object();
    };
    for (std::size_t i = 0; i < variables.size(); ++i) {
      std::string v = described.ValueFor(schema_of(variables[i]));
      if (v.empty()) v = "x";
      if (i + 1 == variables.size() && !row.args.empty()) {
        line.push_back(v);
      } else {
        line.insert(line.end(), {"--" + variables[i], v});
      }
    }
    // The command's own flags, not the global ones.
    std::string help = RunKivo(home_, With(Words(row.command), {"--help"})).out;
    help = help.substr(0, help.find("Global Flags:"));
    // Header parameters have no flags: the required ones go with the other headers.
    std::string headers = "Authorization=Bearer tok";
    for (const PlainJson& p : params) {
      if (p.value("in", "") == "header" && p.value("required", false)) {
        headers += "," + p.value("name", "") + "=" + described.ValueFor(own_schema(p));
      }
    }
    for (const PlainJson& p : params) {
      if (p.value("in", "") != "query" || !p.value("required", false)) continue;
      // A query parameter named as a path variable is told apart by its flag's name.
      std::string flag = "--" + p.value("name", "");
      if (help.find(flag + " ") == std::string::npos) flag += "-in-query";
      line.push_back(flag + "=" + described.ValueFor(own_schema(p)));
    }
    // The body's required members: each by its flag where the command has one, else in a JSON
    // body given on the input, which the flags' values join (an operation whose body flags were
    // left out takes its body there whole).
    PlainJson given = PlainJson::object();
    bool json_body = false;
    // The older version's body parameter is the body, its form parameters the members of one.
    PlainJson content = op.contains("requestBody") ? described.Resolved(op["requestBody"]).value("content", PlainJson::object())
                                              : PlainJson::object();
    for (const PlainJson& p : params) {
      if (p.value("in", "") == "body") content["application/json"]["schema"] = p.value("schema", PlainJson::object());
      if (p.value("in", "") == "formData") {
        PlainJson& form = content["application/x-www-form-urlencoded"]["schema"];
        form["properties"][p.value("name", "")] = p;
        if (p.value("required", false)) form["required"].push_back(p.value("name", ""));
      }
    }
    for (const auto& [type, media] : content.items()) {
      if (type != "application/json" && type != "application/x-www-form-urlencoded") continue;
      for (const auto& [name, prop] : described.RequiredMembers(media.value("schema", PlainJson::object()))) {
        const std::string v = described.ValueFor(prop);
        if (help.find("--" + name + " ") != std::string::npos && !v.empty()) {
          line.push_back("--" + name + "=" + v);
        } else if (type == "application/json") {
          given[name] = described.JsonValueFor(prop);
        }
      }
      json_body = type == "application/json";
      // A body that is no object is given whole.
      const PlainJson schema = described.Resolved(media.value("schema", PlainJson::object()));
      if (json_body && schema.value("type", "object") != "object") given = described.JsonValueFor(schema);
      break;
    }
    const std::size_t before = server.request_count();
    std::size_t exchanged = 0;
    if (r.prism) {
      std::ifstream in(log);
      for (std::string l; std::getline(in, l);) ++exchanged;
    }
    Result run = RunKivo(home_, With(With(line, {"--server", base, "--server-type", "cloud"}), {"--headers", headers}),
                         json_body ? given.dump() : "");
    if (r.prism) {
      std::vector<PlainJson> exchanges;
      std::ifstream in(log);
      for (std::string l; std::getline(in, l);) exchanges.push_back(PlainJson::parse(l));
      const bool answered = exchanges.size() == exchanged + 1;
      const PlainJson last = answered ? exchanges.back() : PlainJson::object();
      // Only the request is kivo's: what the mock makes up for an answer may break its own schema.
      const PlainJson& violations = answered ? last["violations"] : PlainJson::array();
      const bool valid = answered && last["status"].get<int>() < 400 &&
                         std::none_of(violations.begin(), violations.end(), [](const PlainJson& v) {
                           const PlainJson where = v.value("location", PlainJson::array());
                           return where.empty() || where[0] == "request";
                         });
      if (valid) {
        ++accepted;
      } else {
        refused += row.command + ": " + (answered ? last.dump() : "no request: " + run.err) + "\n";
      }
      continue;
    }
    const std::vector<fakes::RecordedRequest> requests = server.requests();
    if (run.status != 0 || requests.size() != before + 1) {
      refused += row.command + ": " + run.err + "\n";
      continue;
    }
    const fakes::RecordedRequest& got = requests.back();
    // The request's path is the operation's, each variable one segment.
    std::string expected = row.path, actual = got.path();
    std::replace(expected.begin(), expected.end(), '/', ' ');
    std::replace(actual.begin(), actual.end(), '/', ' ');
    const std::vector<std::string> a = Words(expected), b = Words(actual);
    bool path_ok = got.method == row.method && a.size() == b.size();
    for (std::size_t i = 0; path_ok && i < a.size(); ++i) {
      path_ok = a[i].find('{') != std::string::npos || a[i] == b[i];
    }
    bool body_ok = true;
    const std::string type = got.Header("Content-Type");
    if (type == "application/json") body_ok = PlainJson::accept(got.body);
    if (type == "application/x-www-form-urlencoded") {
      // Each pair's name is a member of the body's schema, nested names included.
      const PlainJson& media = described.Resolved(op["requestBody"])["content"][type];
      const PlainJson& schema = described.Resolved(media["schema"]);
      std::istringstream pairs(got.body);
      for (std::string pair; body_ok && std::getline(pairs, pair, '&');) {
        const std::string name = url::QueryUnescape(pair.substr(0, pair.find('='))).value_or("");
        const std::string top = name.substr(0, name.find('['));
        body_ok = schema["properties"].contains(top);
      }
    }
    if (path_ok && body_ok) {
      ++accepted;
    } else {
      refused += row.command + ": " + got.method + " " + got.target + " " + type + " " + got.body + "\n";
    }
  }
  std::cout << "[ sample ] " << r.file << ": " << accepted << " of " << rows.size() << " requests accepted\n";
  EXPECT_EQ(accepted, rows.size()) << refused;
}

INSTANTIATE_TEST_SUITE_P(Published, RealDescriptionsE2E,
                         ::testing::Values(Real{"Museum", "museum.yaml", "/api/v1/_mock/docs/openapi/museum-api", 9, 0,
                                                0, 9, true},
                                           Real{"Netlify", "netlify.yml", "/api/v1", 182, 0, 2, 40, true, "Bearer tok"},
                                           Real{"Cloud", "digitalocean-specification", "/api", 670, 0, 43, 40, true,
                                                "Bearer tok", "specification/DigitalOcean-public.v2.yaml"},
                                           Real{"Search", "es-serverless.json", "/api/v1", 379, 130, 96, 40, false},
                                           Real{"Payments", "stripe-spec3.json", "/api", 339, 0, 78, 40, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivo::e2e
