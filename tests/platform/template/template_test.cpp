#include "platform/template/template.h"

#include <gtest/gtest.h>

#include "platform/gofmt/gofmt.h"

namespace kivo::tmpl {
namespace {

// A small object model: named fields, like a command record answering its fields and methods.
class Record : public Object {
 public:
  Record(std::string type, std::map<std::string, Value, std::less<>> fields)
      : type_(std::move(type)), fields_(std::move(fields)) {}
  std::optional<Value> Field(std::string_view name) const override {
    auto it = fields_.find(name);
    if (it == fields_.end()) return std::nullopt;
    return it->second;
  }
  std::string TypeName() const override { return type_; }

 private:
  std::string type_;
  std::map<std::string, Value, std::less<>> fields_;
};

Value Obj(std::map<std::string, Value, std::less<>> fields, std::string type = "*cli.Command") {
  return Value(std::make_shared<Record>(std::move(type), std::move(fields)));
}

FuncMap CommandFuncs() {
  FuncMap funcs;
  funcs["rpad"] = [](std::span<const Value> args) -> Expected<Value> {
    if (args.size() != 2 || !args[0].AsString() || !args[1].AsInt())
      return std::unexpected(Error("bad rpad"));
    return Value(gofmt::Sprintf("%-*s", *args[1].AsInt(), *args[0].AsString()));
  };
  funcs["trimTrailingWhitespaces"] = [](std::span<const Value> args) -> Expected<Value> {
    std::string s = *args[0].AsString();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return Value(s);
  };
  funcs["fail"] = [](std::span<const Value>) -> Expected<Value> {
    return std::unexpected(Error::Kind("boom", "Boom"));
  };
  return funcs;
}

std::string Render(std::string_view text, const Value& dot, Error* error = nullptr) {
  auto t = Parse(text, CommandFuncs(), "t");
  if (!t) {
    if (error) *error = t.error();
    return "PARSE: " + t.error().message();
  }
  std::string out;
  auto st = Execute(*t, dot, out);
  if (!st) {
    if (error) *error = st.error();
    return "EXEC: " + st.error().message();
  }
  return out;
}

const char kUsageTemplate[] =
    R"(Usage:{{if .Runnable}}
  {{.UseLine}}{{end}}{{if .HasAvailableSubCommands}}
  {{.CommandPath}} [command]{{end}}{{if gt (len .Aliases) 0}}

Aliases:
  {{.NameAndAliases}}{{end}}{{if .HasExample}}

Examples:
{{.Example}}{{end}}{{if .HasAvailableSubCommands}}{{$cmds := .Commands}}{{if eq (len .Groups) 0}}

Available Commands:{{range $cmds}}{{if (or .IsAvailableCommand (eq .Name "help"))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{else}}{{range $group := .Groups}}

{{.Title}}{{range $cmds}}{{if (and (eq .GroupID $group.ID) (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}{{if not .AllChildCommandsHaveGroup}}

Additional Commands:{{range $cmds}}{{if (and (eq .GroupID "") (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}{{end}}{{end}}{{if .HasAvailableLocalFlags}}

Flags:
{{.LocalFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasAvailableInheritedFlags}}

Global Flags:
{{.InheritedFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasHelpSubCommands}}

Additional help topics:{{range .Commands}}{{if .IsAdditionalHelpTopicCommand}}
  {{rpad .CommandPath .CommandPathPadding}} {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableSubCommands}}

Use "{{.CommandPath}} [command] --help" for more information about a command.{{end}}
)";

Value Child(std::string name, std::string short_text, std::string group, bool available) {
  return Obj({{"Name", name},
              {"NamePadding", 11},
              {"Short", short_text},
              {"GroupID", group},
              {"IsAvailableCommand", available},
              {"IsAdditionalHelpTopicCommand", false},
              {"CommandPath", "kivo " + name},
              {"CommandPathPadding", 14}});
}

TEST(Template, RunsTheUsageTemplateOfACommandGroup) {
  Value root = Obj({
      {"Runnable", false},
      {"HasAvailableSubCommands", true},
      {"CommandPath", "kivo"},
      {"Aliases", Value::List{}},
      {"HasExample", false},
      {"Commands",
       Value::List{Child("app", "App commands", "apps", true),
                   Child("help", "Help about any command", "", false), Child("secret", "Hidden", "", false),
                   Child("version", "Print the version", "", true)}},
      {"Groups", Value::List{Obj({{"ID", "apps"}, {"Title", "App Commands:"}}, "*cli.Group")}},
      {"AllChildCommandsHaveGroup", false},
      {"HasAvailableLocalFlags", true},
      {"LocalFlags", Obj({{"FlagUsages", "  -h, --help   help for kivo\n"}}, "*cli.FlagSet")},
      {"HasAvailableInheritedFlags", false},
      {"HasHelpSubCommands", false},
  });
  EXPECT_EQ(Render(kUsageTemplate, root),
            "Usage:\n"
            "  kivo [command]\n"
            "\n"
            "App Commands:\n"
            "  app         App commands\n"
            "\n"
            "Additional Commands:\n"
            "  help        Help about any command\n"
            "  version     Print the version\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for kivo\n"
            "\n"
            "Use \"kivo [command] --help\" for more information about a command.\n");
}

TEST(Template, RunsTheUsageAndHelpTemplatesOfALeafCommand) {
  Value leaf = Obj({
      {"Runnable", true},
      {"UseLine", "kivo app ls [flags]"},
      {"HasAvailableSubCommands", false},
      {"CommandPath", "kivo app ls"},
      {"Aliases", Value::Strings({"list"})},
      {"NameAndAliases", "ls, list"},
      {"HasExample", true},
      {"Example", "  kivo app ls --json"},
      {"Commands", Value::List{}},
      {"Groups", Value::List{}},
      {"HasAvailableLocalFlags", true},
      {"LocalFlags", Obj({{"FlagUsages", "  -h, --help   help for ls\n"}})},
      {"HasAvailableInheritedFlags", true},
      {"InheritedFlags", Obj({{"FlagUsages", "      --json   JSON output\n"}})},
      {"HasHelpSubCommands", false},
      {"Long", ""},
      {"Short", "List apps  \n"},
      {"HasSubCommands", false},
      {"UsageString", "USAGE"},
  });
  EXPECT_EQ(Render(kUsageTemplate, leaf),
            "Usage:\n  kivo app ls [flags]\n\nAliases:\n  ls, list\n\nExamples:\n  kivo app ls --json\n\n"
            "Flags:\n  -h, --help   help for ls\n\nGlobal Flags:\n      --json   JSON output\n");
  const char help[] = R"({{with (or .Long .Short)}}{{. | trimTrailingWhitespaces}}

{{end}}{{if or .Runnable .HasSubCommands}}{{.UsageString}}{{end}})";
  EXPECT_EQ(Render(help, leaf), "List apps\n\nUSAGE");
}

// A missing object is no value, as a nil pointer is in the templates; a present one is the object.
TEST(TemplateValue, ObjectPointersHoldTheObjectOrNothing) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Value(std::shared_ptr<Record>()).data()));
  auto record = std::make_shared<Record>("*cli.Command", std::map<std::string, Value, std::less<>>{});
  Value v(record);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Object>>(v.data()));
  EXPECT_EQ(std::get<std::shared_ptr<const Object>>(v.data()).get(), record.get());
}

TEST(Template, Actions) {
  Value dot = Obj({
      {"Name", "kivo"},
      {"T", true},
      {"F", false},
      {"List", Value::Strings({"a", "b"})},
      {"Empty", Value::List{}},
      {"Nums", Value::List{1, 2, 3, 4, 5}},
      {"Matrix", Value::List{Value::Strings({"a", "b"}), Value::Strings({"c", "d"})}},
      {"Nil", Value()},
      {"Half", 2.5},
      {"Big", 1e21},
      {"Obj", Obj({{"Name", "inner"}, {"Deep", Obj({{"X", 7}})}})},
      {"Mixed", Value::List{1, "a", Value(), 1.5}},
  });
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"{{.Name}}", "kivo"},
      {"a {{- \" b \" -}} c", "a b c"},
      {"a\n\t {{- .Name}}", "akivo"},
      {"{{.Name -}} \n\t x", "kivox"},
      {"{{-3}}", "-3"},
      {"{{/* comment */}}x", "x"},
      {"a  {{- /* multi\nline */ -}}  b", "ab"},
      {"{{if .T}}yes{{else}}no{{end}}|{{if .F}}yes{{else}}no{{end}}", "yes|no"},
      {"{{if .F}}1{{else if .T}}2{{else}}3{{end}}", "2"},
      {"{{if .F}}1{{else if .F}}2{{else}}3{{end}}", "3"},
      {"{{if 0}}t{{end}}{{if 0.0}}t{{end}}{{if \"\"}}t{{end}}{{if .Empty}}t{{end}}{{if .Nil}}t{{end}}", ""},
      {"{{if 1}}a{{end}}{{if \"x\"}}b{{end}}{{if .List}}c{{end}}{{if .Obj}}d{{end}}{{if -0.5}}e{{end}}",
       "abcde"},
      {"{{range .List}}[{{.}}]{{end}}", "[a][b]"},
      {"{{range $i, $e := .List}}{{$i}}={{$e}};{{end}}", "0=a;1=b;"},
      {"{{range $e := .List}}{{$e}}{{end}}", "ab"},
      {"{{range .Empty}}x{{else}}none{{end}}|{{range .Nil}}x{{else}}nil{{end}}", "none|nil"},
      {"{{range .Nums}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 4}}{{break}}{{end}}{{.}}{{end}}", "13"},
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range .Matrix}}{{range .}}{{.}}{{end}};{{end}}", "ab;cd;"},
      {"{{with .Obj}}{{.Name}}{{end}}|{{with .Nil}}x{{else}}y{{end}}|{{with .F}}x{{else with "
       ".Name}}{{.}}{{end}}",
       "inner|y|kivo"},
      {"{{$x := 1}}{{$x}}{{$x = 2}}{{$x}}", "12"},
      {"{{range .List}}{{$.Name}}{{end}}", "kivokivo"},
      {"{{$n := .Name}}{{with .Obj}}{{$n}}/{{.Name}}{{end}}", "kivo/inner"},
      {"{{.Obj.Name}} {{.Obj.Deep.X}} {{$o := .Obj}}{{$o.Deep.X}} {{(.Obj).Name}} {{(index .Matrix 1).X}}",
       "EXEC: template: t:1:93: executing \"t\" at <(index .Matrix 1).X>: can't evaluate field X in type "
       "[]interface {}"},
      {"{{.Obj.Name}} {{.Obj.Deep.X}} {{$o := .Obj}}{{$o.Deep.X}} {{(.Obj).Name}}", "inner 7 7 inner"},
      {"{{.Name | printf \"%q\"}} {{\"x\" | printf \"%s-%s\" \"a\"}}", "\"kivo\" a-x"},
      {"{{printf \"%d\" (len .List)}} {{len .List | printf \"%03d\"}}", "2 002"},
      {"{{1}} {{1.5}} {{true}} {{\"s\\t\"}} {{'a'}} {{0x1F}} {{-3}} {{1e3}} {{`raw\\n`}} {{print nil}}",
       "1 1.5 true s\t 97 31 -3 1000 raw\\n <nil>"},
      {"{{and 1 0 .Missing}}|{{or 0 \"\" \"x\"}}|{{or 0 \"\"}}|{{and 1 2}}|{{or .T .Missing}}",
       "0|x||2|true"},
      {"{{not 0}} {{not .List}} {{len .List}} {{len \"abc\"}} {{len .Empty}}", "true false 2 3 0"},
      {"{{index .List 1}} {{index .Matrix 1 0}} {{index \"abc\" 1}} {{index .Obj \"Name\"}}", "b c 98 inner"},
      {"{{eq .Name \"x\" \"kivo\"}} {{eq 1 2}} {{ne 1 2}} {{eq .Nil .Nil}} {{eq .Nil 1}} {{eq .Obj .Obj}}",
       "true false true true false true"},
      {"{{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1.5 2.5}} {{gt (len .Empty) 0}}",
       "true true true false false"},
      {"{{print \"a\" 1 2 \"b\"}}|{{println 1 \"a\"}}|{{printf \"%5.1f|%v|%q\" 3.14159 .List .List}}",
       "a1 2b|1 a\n|  3.1|[a b]|[\"a\" \"b\"]"},
      {"{{.Nil}} {{print .Nil}} {{.Half}} {{.Big}} {{.List}} {{.Mixed}} {{.Empty}}",
       "<no value> <nil> 2.5 1e+21 [a b] [1 a <nil> 1.5] []"},
      {"{{.Obj}}", "{*cli.Command}"},
      {"{{.Nil.Field}}", "<no value>"},
      {"{{rpad .Name 6}}|", "kivo  |"},
      {"{{if .T}}{{$y := 1}}{{$y}}{{end}}", "1"},
      {"{{range $i, $e := .List}}{{if $i}},{{end}}{{$e}}{{end}}", "a,b"},
      {"x{{\"\"}}y", "xy"},
      {"{{ .Name }}{{ if .T -}} \n ok {{- end }}", "kivook"},
      {"  \n {{- .Name}}", "kivo"},
      {"{{$n := 0}}{{range .Nums}}{{$n = .}}{{end}}{{$n}}", "5"},
      {"{{with $o := .Obj}}{{$o.Name}}/{{.Name}}{{end}}", "inner/inner"},
      {"{{range $i, $e := .List}}{{$i}}{{end}}{{range $e := .Nums}}{{end}}.", "01."},
      {"{{range .Nums}}{{$sq := .}}{{$sq}}{{end}}", "12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, dot), c.want) << c.text;
}

TEST(Template, ExecutionErrorsReadLikeGo) {
  Value dot = Obj({{"Name", "kivo"}, {"List", Value::Strings({"a", "b"})}});
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"{{.Missing}}",
       R"(template: t:1:2: executing "t" at <.Missing>: can't evaluate field Missing in type *cli.Command)"},
      {"{{.Name.X}}",
       R"(template: t:1:2: executing "t" at <.Name.X>: can't evaluate field X in type string)"},
      {"ab\n  {{.Missing}}",
       R"(template: t:2:4: executing "t" at <.Missing>: can't evaluate field Missing in type *cli.Command)"},
      {"{{index .List 5}}",
       R"(template: t:1:2: executing "t" at <index .List 5>: error calling index: index out of range: 5)"},
      {"{{lt 1 \"a\"}}",
       R"(template: t:1:2: executing "t" at <lt 1 "a">: error calling lt: incompatible types for comparison)"},
      {"{{eq 1 1.0}}",
       R"(template: t:1:2: executing "t" at <eq 1 1.0>: error calling eq: incompatible types for comparison)"},
      {"{{lt true false}}",
       R"(template: t:1:2: executing "t" at <lt true false>: error calling lt: invalid type for comparison)"},
      {"{{len 3}}", R"(template: t:1:2: executing "t" at <len 3>: error calling len: len of type int)"},
      {"{{not 1 2}}",
       R"(template: t:1:2: executing "t" at <not>: wrong number of args for not: want 1 got 2)"},
      {"{{range 1.5}}{{end}}", R"(template: t:1:8: executing "t" at <1.5>: range can't iterate over 1.5)"},
      {"{{.Name 1}}",
       R"(template: t:1:2: executing "t" at <.Name>: Name has arguments but cannot be invoked as function)"},
      {"{{\"x\" 1}}", R"(template: t:1:2: executing "t" at <"x">: can't give argument to non-function "x")"},
      {"{{fail}}", R"(template: t:1:2: executing "t" at <fail>: error calling fail: boom)"},
      {"{{if nil}}{{end}}", R"(template: t:1:5: executing "t" at <nil>: nil is not a command)"},
      {"{{eq}}",
       R"(template: t:1:2: executing "t" at <eq>: wrong number of args for eq: want at least 1 got 0)"},
      {"{{eq 1}}",
       R"(template: t:1:2: executing "t" at <eq 1>: error calling eq: missing argument for comparison)"},
      {"{{range .Name}}{{end}}",
       R"(template: t:1:8: executing "t" at <.Name>: range can't iterate over kivo)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, dot), "EXEC: " + c.want) << c.text;

  Error error;
  Render("before{{fail}}", dot, &error);
  EXPECT_TRUE(error.Find("Boom"));

  // What was written before the error stays written.
  auto t = Parse("before {{.Missing}} after", {}, "t");
  ASSERT_TRUE(t);
  std::string out;
  EXPECT_FALSE(Execute(*t, dot, out));
  EXPECT_EQ(out, "before ");
}

TEST(Template, ParseErrorsReadLikeGo) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"{{.Name", "template: t:1: unclosed action"},
      {"{{if .T}}x", "template: t:1: unexpected EOF"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"x\n\n{{end}}", "template: t:3: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{nope}}", R"(template: t:1: function "nope" not defined)"},
      {"{{$x}}", R"(template: t:1: undefined variable "$x")"},
      {"{{if true}}{{$y := 1}}{{end}}{{$y}}", R"(template: t:1: undefined variable "$y")"},
      {"{{$z = 1}}", R"(template: t:1: undefined variable "$z")"},
      {"{{}}", "template: t:1: missing value for command"},
      {"{{if}}{{end}}", "template: t:1: missing value for if"},
      {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"{{(1}}", "template: t:1: unclosed left paren"},
      {"{{.A)}}", "template: t:1: unexpected right paren"},
      {"{{/* x }}", "template: t:1: unclosed comment"},
      {"{{/* x */ .A}}", "template: t:1: comment ends before closing delimiter"},
      {"{{\"abc}}", "template: t:1: unterminated quoted string"},
      {"{{range .List}}{{else}}{{else}}{{end}}", "template: t:1: expected end; found {{else}}"},
      {"{{ /* c */ }}", "template: t:1: unrecognized character in action: U+002F '/'"},
      {"{{.A | 3 }}{{end", "template: t:1: unclosed action"},
      {"{{if .A}}{{else}}{{end}}{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{\"a\".B}}", R"(template: t:1: unexpected . after term "\"a\"")"},
      {"{{range $i, 3 := .L}}{{end}}", "template: t:1: range can only initialize variables"},
      {"{{.A =}}", R"(template: t:1: unexpected "=" in operand)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, Value()), "PARSE: " + c.want) << c.text;
}

TEST(Template, CustomFunctionsOverrideBuiltinsAndSeePipedValueLast) {
  std::vector<std::string> seen;
  FuncMap funcs;
  funcs["len"] = [](std::span<const Value>) -> Expected<Value> { return Value("custom"); };
  funcs["join"] = [&](std::span<const Value> args) -> Expected<Value> {
    std::string s;
    for (const auto& a : args) s += a.Print() + ";";
    return Value(s);
  };
  auto t = Parse("{{len 1}} {{3 | join 1 2}} {{join}}", funcs, "x");
  ASSERT_TRUE(t);
  std::string out;
  ASSERT_TRUE(Execute(*t, Value(), out));
  EXPECT_EQ(out, "custom 1;2;3; ");
  // A template runs again with other data and gives the same bytes for the same data.
  std::string again;
  ASSERT_TRUE(Execute(*t, Value(), again));
  EXPECT_EQ(again, out);
}

}  // namespace
}  // namespace kivo::tmpl
