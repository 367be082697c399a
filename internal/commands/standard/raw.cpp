// "raw": one HTTP request of the user's making to the REST API, through the REST caller, so it
// gets the run's server, credentials, headers, TLS settings, retries, paging and output forms.
#include "internal/commands/standard/raw.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "builder/options.h"
#include "internal/commands/standard/standard.h"
#include "internal/services/services.h"
#include "internal/utils/readers.h"
#include "net/sniff.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/fs/file.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/encode.h"
#include "platform/json/json.h"

namespace kivo::standard {

namespace {

// 1 MiB (1048576 bytes) bounds how much of a body is examined to find its media type. ReadHead
// applies it to files and detectDataMimeType to bytes already in memory.
constexpr size_t kSniffLimit = 1 << 20;

// A signed decimal 64-bit integer, nothing else (no base prefixes, no underscores).
std::optional<int64_t> ParseDecimal(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // The magnitude is gathered unsigned because the two signs end at different values: with a minus
  // it may reach 9223372036854775808, otherwise one less.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n * 10 + d can neither pass the limit nor wrap around. For a
    // positive number, 922337203685477580 followed by 7 just fits, since (limit - 7) / 10 is that
    // same number; followed by 8 the quotient is one smaller and the text is refused.
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // The lowest value has no positive counterpart in int64_t, so it is returned by name instead of
  // by negation, which would overflow.
  if (neg) return n == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

// A 64-bit float in the number syntax of the platform's parser: no surrounding blanks,
// underscores only inside a base-prefixed number, and a hexadecimal mantissa only with its
// binary exponent ("0x1p4"; "0x10" is no float).
Expected<double> ParseFloat64(std::string_view s) {
  std::string_view body = s;
  // Only the prefix tests look past the sign. The error message and the final parse use the whole
  // text, so "-0x1p4" is recognised as hexadecimal and keeps its minus.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  bool prefixed = body.size() > 1 && body[0] == '0' && std::isalpha(static_cast<unsigned char>(body[1]));
  bool hex = prefixed && (body[1] == 'x' || body[1] == 'X');
  // These forms are refused here whatever the parser called below would make of them: a blank
  // anywhere, a '(' as in C's "nan(1)", or an underscore in a number without a prefix.
  bool odd = std::any_of(s.begin(), s.end(), [&](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '(' || (c == '_' && !prefixed);
  });
  if (hex && body.find_first_of("pP") == std::string_view::npos) odd = true;
  if (odd)
    return errors::Fail(fmt::format("strconv.ParseFloat: parsing {}: invalid syntax", gofmt::Quote(s)));
  return cli::ParseFloat(s);
}

// Turns the text of one body-values pair into a JSON value of the type named by its key suffix.
// The key serves only the error message, and a suffix that is not listed here fails the whole
// body.
Expected<nlohmann::json> ConvertValue(const std::string& key, const std::string& type,
                                      const std::string& value) {
  if (type == "string") return nlohmann::json(value);
  if (type == "bool" || type == "boolean") {
    auto b = cli::ParseBool(value);
    if (!b) return std::unexpected(b.error());
    return nlohmann::json(*b);
  }
  if (type == "int" || type == "integer" || type == "number") {
    // Whole numbers are tried first so that they stay exact: "9007199254740993" remains that
    // integer, whereas a double would round it to 9007199254740992. What ParseDecimal turns down,
    // such as "1.5" or a value beyond 64 bits, goes on to the float parser, whose error is the one
    // reported.
    if (auto i = ParseDecimal(value)) return nlohmann::json(*i);
    auto f = ParseFloat64(value);
    if (!f) return std::unexpected(f.error());
    return nlohmann::json(*f);
  }
  return errors::Fail(gofmt::Errorf("invalid key format: %s", key));
}

// The first bytes of an open file: as many as its size, at most kSniffLimit, in one read.
std::optional<std::string> ReadHead(const std::string& path) {
  fs::SysResult<int> fd = fs::Open(path, fs::kRead);
  if (!fd) return std::nullopt;
  std::optional<std::string> out;
  if (auto info = fs::InfoOf(*fd)) {
    // The buffer is sized before the read and cut to the bytes that really arrived, so a short
    // read leaves no trailing zero bytes to mislead the sniffing. If the size query or the read
    // fails, out stays empty, and the descriptor is closed either way.
    std::string buf(static_cast<size_t>(std::min<uint64_t>(info->size, kSniffLimit)), '\0');
    if (fs::SysResult<size_t> n = fs::Read(*fd, buf.data(), buf.size())) {
      buf.resize(*n);
      out = std::move(buf);
    }
  }
  (void)fs::Close(*fd);
  return out;
}

// Wraps a run function as the command's RunE: it boots the settings, makes the REST caller and
// gathers both into a RawOptions record. The run sees only that record, which lets it be replaced
// without a server.
cli::RunFunc Raw(std::function<Status(const RawOptions&)> run) {
  return [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    auto booted = boot::Boot(cmd, services::Of(cmd).build);
    if (!booted) return std::unexpected(booted.error());
    auto settings = booted->settings;
    settings->SetUserAgentComment("raw");
    auto caller = rest::Caller::NewCaller(rest::FromCommonSettings(settings));
    if (!caller) return std::unexpected(caller.error());

    // A missing base address is no error at this point: base_path is then empty, and RunRaw leaves
    // the path as typed.
    auto base = settings->RestBaseUrl();
    dynconf::StringMap query = settings->GetStringMap("query");
    // args[0] and args[1] exist because the command is declared with ExactArgs(2). The send
    // function captures caller, booted and settings by reference, so the record must not be kept
    // after run returns.
    RawOptions options{.method = args[0],
                       .path = args[1],
                       .query = query,
                       .body_values = settings->GetStringMap("body-values"),
                       .body_file = settings->GetString("body-file"),
                       .body = settings->GetString("body"),
                       .invoke = CreateInvokeOptionsFromSettings(*settings, query),
                       .base_path = base ? base->path : std::string(),
                       .in = &cmd.InOrStdin(),
                       .send = [&](const RawRequest& r) -> Status {
                         return (*caller)->CallWithOptions(booted->ctx, r.method, r.path, &r.query, r.options,
                                                           r.body.content_type, r.body.body,
                                                           settings->Stdout(), nullptr);
                       }};
    return run(options);
  };
}

}  // namespace

// Only the path is lower-cased, so the extension has to be passed in lower case: "Body.JSON"
// matches ".json", but nothing matches ".JSON".
bool hasFileType(std::string_view path, std::string_view extension) {
  return ascii::Lower(path).ends_with(extension);
}

// Sniffing goes by leading bytes and reports JSON as plain text, so text gets a second look by the
// JSON validator. The cut comes first, so both steps see at most kSniffLimit bytes. The type is
// searched for "text/plain" rather than compared, as a charset may follow it.
std::string detectDataMimeType(std::string_view data) {
  if (data.size() > kSniffLimit) data = data.substr(0, kSniffLimit);
  std::string sniffed = net::DetectContentType(data);
  if (sniffed.find("text/plain") != std::string::npos && json::Validate(data)) return "application/json";
  return sniffed;
}

// A known extension decides without opening the file, so the content of a ".json" file is not
// checked. A file that cannot be read is given the general binary type here, and getBodyFromFlags
// reports the failure when it opens the file itself.
std::string detectFileMimeType(const std::string& path) {
  if (hasFileType(path, ".json")) return "application/json";
  for (std::string_view ext : {".kaf", ".kaw", ".kad", ".kax"}) {
    if (hasFileType(path, ext)) return "application/octet-stream";
  }
  auto head = ReadHead(path);
  if (!head) return "application/octet-stream";
  return detectDataMimeType(*head);
}

// Each key is split into a dotted path and an optional type, then the path is walked from the
// root, creating objects on the way. For example, "a.b:number=5" and "a.c=x" give
// {"a":{"b":5,"c":"x"}}. The first bad pair fails the whole body.
Expected<std::string> buildBodyFromParams(const dynconf::StringMap& params) {
  // The pairs go in key order, so a body never depends on the order the flags were given in.
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [key, value] : params) {
    auto invalid = [&key = key] { return errors::Fail(gofmt::Errorf("invalid key format: %s", key)); };
    auto parts = ascii::Split(key, ':');
    // Only the key is split, so a value may contain colons, while "a:b:number" is refused.
    if (parts.size() > 2) return invalid();
    std::string type(parts.size() == 2 ? parts[1] : "string");
    auto names = ascii::Split(parts[0], '.');
    if (std::any_of(names.begin(), names.end(), [](std::string_view n) { return n.empty(); }))
      return invalid();
    nlohmann::json* at = &root;
    // Stops one short of the last name, which receives the value itself. Indexing a missing member
    // inserts a null, which is how a new level is told from one that an earlier pair opened.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      nlohmann::json& member = (*at)[names[i]];
      if (member.is_null()) member = nlohmann::json::object();
      // A member that another pair set to a plain value cannot also hold members: the two
      // pairs contradict each other, whichever came first.
      if (!member.is_object()) return invalid();
      at = &member;
    }
    auto converted = ConvertValue(key, type, value);
    if (!converted) return std::unexpected(converted.error());
    // The opposite clash to the one in the loop: '.' sorts before ':', so "a.b=2" is handled
    // before "a:number=1", which then finds an object in its place and is refused. A plain value
    // is replaced instead: of "a=x" and "a:number=1" the later in key order, 1, stays.
    nlohmann::json& slot = (*at)[names.back()];
    if (slot.is_object()) return invalid();
    slot = std::move(*converted);
  }
  return json::Marshal(root);
}

Expected<RawBody> getBodyFromFlags(const std::string& body_file, const std::string& body,
                                   const dynconf::StringMap& body_values, std::istream& in) {
  // A source counts as given when it is not empty, so an empty --body is the same as none. With no
  // source at all the returned reader is null and the content type empty.
  int given = (!body.empty() ? 1 : 0) + (!body_file.empty() ? 1 : 0) + (!body_values.empty() ? 1 : 0);
  if (given > 1)
    return errors::Fail("only one of body-path, body-string, and body-params can be used at one time");
  RawBody out;
  if (!body.empty()) {
    // Text from the flag is validated whole, without the sniffing limit, and is plain text if it
    // is not JSON.
    out.content_type = json::Validate(body) ? "application/json" : "text/plain";
    out.body = std::make_shared<utils::BytesReader>(body);
  } else if (body_file == kStdinBodyFile) {
    std::string data(std::istreambuf_iterator<char>(in), {});
    // Reaching the end of input also stops the iterators, so bad() is what tells a failed read
    // from a complete one.
    if (in.bad()) return errors::Fail("read standard input: input/output error");
    // The type must be found before the next line moves the data away.
    out.content_type = detectDataMimeType(data);
    out.body = std::make_shared<utils::BytesReader>(std::move(data));
  } else if (!body_file.empty()) {
    // Detection opens and closes a descriptor of its own, so the one opened below still starts at
    // the first byte.
    out.content_type = detectFileMimeType(body_file);
    fs::SysResult<int> fd = fs::Open(body_file, fs::kRead);
    if (!fd) return std::unexpected(console::OsError("open", body_file, fd.error()));
    out.body = std::make_shared<utils::FileReader>(*fd, body_file, true);
  } else if (!body_values.empty()) {
    auto json = buildBodyFromParams(body_values);
    if (!json) return std::unexpected(json.error());
    out.content_type = "application/json";
    out.body = std::make_shared<utils::BytesReader>(std::move(*json));
  }
  return out;
}

// Takes the query apart from the settings because the item limit travels as a query parameter and
// not as a flag of its own.
rest::InvokeOptions CreateInvokeOptionsFromSettings(const boot::CommonSettings& settings,
                                                    const dynconf::StringMap& query) {
  rest::InvokeOptions o;
  o.Raw = settings.GetBool("raw");
  o.Quiet = settings.GetBool("quiet");
  o.Human = settings.GetBool("human");
  // Fixed, not read from a setting: no flag of this command turns it on.
  o.FollowRedirects = false;
  o.OutputFile = settings.GetString("output-file");
  o.Retry = settings.GetInt("retry");
  // With no "limit" in the query the field keeps its default; one that is not a decimal integer,
  // such as "ten", counts as 0.
  if (auto it = query.find("limit"); it != query.end()) o.Limit = ParseDecimal(it->second).value_or(0);
  o.LimitPageSize = settings.GetInt("limitPageSize");
  o.Interval = settings.GetInt("interval");
  return o;
}

Status RunRaw(const RawOptions& options) {
  std::string_view path = options.path;
  // A path copied whole from the API ("/api/v1/users/me") already holds the "/api/" that the
  // cloud's base address ends with; it names the server's own path, so it is not put below it.
  if (options.base_path.ends_with("/api/") && path.starts_with("/api/"))
    path.remove_prefix(std::string_view("/api/").size());
  // The body is made before send is called, so contradictory flags or an unreadable file end the
  // run with no request made.
  auto body = getBodyFromFlags(options.body_file, options.body, options.body_values, *options.in);
  if (!body) return std::unexpected(body.error());
  return options.send({.method = ascii::Upper(options.method),
                       .path = std::string(path),
                       .query = rest::Query(options.query.begin(), options.query.end()),
                       .options = options.invoke,
                       .body = std::move(*body)});
}

// The first word offers the methods and the second a "v1/" start, with no space added so that
// typing can go on within the path. After both, nothing is offered, file names included.
cli::CompletionResult rawCompletion(cli::Command&, const cli::Arguments& args, std::string_view) {
  cli::CompletionResult r;
  if (args.empty()) {
    r.values = {"get", "put", "patch", "post", "delete"};
    r.directive = cli::ShellCompDirectiveNoFileComp;
  } else if (args.size() == 1) {
    r.values = {"v1/"};
    r.directive = cli::ShellCompDirectiveNoSpace;
  } else {
    r.directive = cli::ShellCompDirectiveNoFileComp;
  }
  return r;
}

std::unique_ptr<cli::Command> CreateRawCommand() { return CreateRawCommand(RunRaw); }

// The flag names defined here are the keys that Raw and CreateInvokeOptionsFromSettings look up in
// the settings, so a rename has to be made in both places.
std::unique_ptr<cli::Command> CreateRawCommand(std::function<Status(const RawOptions&)> run) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "raw <get|put|patch|post|delete> <path>";
  c->Short = "Send HTTP Request to Kivo Cloud";
  c->Long =
      "Send HTTP Request to Kivo Cloud. Query parameters are specified using the --query flag, a body can be "
      "specified using one of the body flags (body, body-file or body-values)";
  c->Example = "kivo raw get v1/items --query name=ImportantApp";
  c->Args = cli::ExactArgs(2);
  c->ValidArgsFunction = &rawCompletion;
  c->RunE = Raw(std::move(run));
  c->FlagInit = [](cli::Command& cmd) {
    auto& f = cmd.Flags();
    f.BoolP("human", "", false, "Prints IDs and names only");
    f.StringToStringP("query", "", {}, "Query parameters specified as key=value pairs separated by comma");
    f.StringToStringP(
        "body-values", "", {},
        "A set of key=value pairs that well be compiled into a json object. A dot (.) inside the "
        "key is used to traverse into nested objects. The key suffixes :bool or :number can be "
        "appended to the key to inject the value into the json structure as boolean or number "
        "respectively.");
    f.StringP("body", "", "", "The content of the body as a string");
    // Lookup's result is dereferenced unchecked, so this loop has to come after the three flags
    // are defined.
    for (std::string_view text : {"query", "body-values", "body"}) f.Lookup(text)->TextOnly = true;
    f.StringP("body-file", "", "", "A file path pointing to a file containing the body of the http request");
    f.IntP("limitPageSize", "", 100, "actual limit to send to server when limit is over 100");
    (void)f.MarkHidden("limitPageSize");
    f.StringP("output-file", "", "", "A file path pointing to where the response body should be written");
    builder::AddStandardFlags(cmd.PersistentFlags());
  };
  return c;
}

}  // namespace kivo::standard
