/*
 * Tests the template generator at three levels: wrapping a single placeholder, a full run over the
 * built-in operations, and the run function with a short hand-made list. The full run is done once
 * for the suite, and its folder and printed line are kept in static members that several tests
 * read. Those tests must leave the folder unchanged, so the test of repeated generation works in a
 * folder of its own. The run function's tests supply their own operation source, which lets them
 * check hidden operations and the order of folder creation and reading.
 */
#include "internal/commands/standard/templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "generated/iterator.h"
#include "tests/fakes/certs.h"

namespace kivo::standard {
namespace {

namespace stdfs = std::filesystem;

// Binary mode keeps line endings as written, which the exact comparisons need. A file that cannot
// be opened gives an empty string instead of an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TemplatesTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because generating the full set for each test
  // would repeat the same work. The results are held by pointer so that their lifetime runs from
  // here to TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new fakes::TempDir;
    auto it = generated::GetOperationIterator();
    std::ostringstream out;
    ASSERT_TRUE(generateTemplates(*it, dir_->path(), out));
    line_ = new std::string(out.str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete line_;
  }
  static std::string Template(const std::string& rel) { return ReadFile(dir_->path() + "/" + rel); }
  static fakes::TempDir* dir_;
  static std::string* line_;
};
fakes::TempDir* TemplatesTest::dir_ = nullptr;
std::string* TemplatesTest::line_ = nullptr;

TEST_F(TemplatesTest, EveryCurrentBuiltInOperationGetsOne) {
  // The reported number is checked here and the files on disk are counted separately below. If two
  // operations mapped to the same file name, the second would replace the first and the disk count
  // would fall below 1505.
  EXPECT_EQ(*line_, "Generated 1505 templates in " + dir_->path() + "\n");
  size_t folders = 0, files = 0;
  // Each module has its own "kivo-cli" folder, so counting folders of that name counts modules.
  // The index files end in .json and stay out of the file count. Both totals change with the
  // built-in operations.
  for (const auto& e : stdfs::recursive_directory_iterator(dir_->path())) {
    if (e.is_directory() && e.path().filename() == "kivo-cli") ++folders;
    if (e.is_regular_file() && e.path().extension() == ".hbs") ++files;
  }
  EXPECT_EQ(folders, 76u);
  EXPECT_EQ(files, 1505u);
  // Deprecated rows get none, so their modules get no folder.
  EXPECT_FALSE(stdfs::exists(dir_->path() + "/automl-deployments"));
  EXPECT_FALSE(stdfs::exists(dir_->path() + "/automl-predictions"));
}

TEST_F(TemplatesTest, GoldenTemplatesAndIndex) {
  struct Case {
    const char* file;
    const char* want;
  } cases[] = {
      {"ml/example-templates/kivo-cli/kivo_ml_deployment_get.hbs",
       "kivo ml deployment get {{ bashSingleQuote pathParams.deploymentId }}\n"},
      {"ml/example-templates/kivo-cli/kivo_ml_deployment_alias_create.hbs",
       "kivo ml deployment alias create \\\n"
       "  --deploymentId {{ bashSingleQuote pathParams.deploymentId }} \\\n"
       "  --data-attributes-models-id {{ bashSingleQuote "
       "requestBody.[application/json].data.attributes.models.id }} \\\n"
       "  --data-attributes-name {{ bashSingleQuote requestBody.[application/json].data.attributes.name }} "
       "\\\n"
       "  --data-type {{ bashSingleQuote requestBody.[application/json].data.type }}\n"},
      {"ml/example-templates/kivo-cli/kivo_ml_deployment_patch.hbs",
       "kivo ml deployment patch {{ bashSingleQuote pathParams.deploymentId }} \\\n"
       "  --op {{ bashSingleQuote requestBody.[application/json].[0].op }} \\\n"
       "  --path {{ bashSingleQuote requestBody.[application/json].[0].path }} \\\n"
       "  --value {{requestBody.[application/json].[0].value}}\n"},
      {"brands/example-templates/kivo-cli/kivo_brand_file_create.hbs",
       "kivo brand file create {{ bashSingleQuote pathParams.brand-file-id }} \\\n"
       "  --brandId {{ bashSingleQuote pathParams.brand-id }}\n"},
      {"collections/example-templates/kivo-cli/kivo_collection_ls.hbs", "kivo collection ls\n"},
      {"extensions/example-templates/kivo-cli/kivo_extension_create.hbs", "kivo extension create\n"},
  };
  // The cases cover a lone path parameter given by position, several values given as flags on
  // continued lines, a body that is an array and is read through its element [0], and commands
  // without any parameters.
  for (const auto& c : cases) EXPECT_EQ(Template(c.file), c.want) << c.file;
  // This template must contain no flags at all.
  EXPECT_EQ(
      Template("lineage-graphs/example-templates/kivo-cli/kivo_lineage-graph_node_overview.hbs").find("--"),
      std::string::npos);
  // For a form upload the placeholder has to name multipart/form-data as the content type in place
  // of application/json.
  EXPECT_NE(Template("brands/example-templates/kivo-cli/kivo_brand_create.hbs")
                .find("--name {{ bashSingleQuote requestBody.[multipart/form-data].name }}"),
            std::string::npos);
  std::string index = Template("lineage-graphs/example-templates/kivo-cli/templates.config.json");
  // The index maps a path to its methods and each method to a template file. Only its start and
  // end are compared; the end also fixes that no newline follows the last brace.
  EXPECT_EQ(
      index.rfind("{\n  \"templates\": {\n    \"/api/v1/lineage-graphs/impact/{id}/actions/expand\": {\n"
                  "      \"GET\": \"kivo_lineage-graph_impact_expand.hbs\"\n    },\n",
                  0),
      0u);
  EXPECT_TRUE(index.ends_with("\"POST\": \"kivo_lineage-graph_node_overview.hbs\"\n    }\n  }\n}")) << index;
}

TEST_F(TemplatesTest, WrappingByType) {
  cmd::Option str{.Name = "s", .Typ = "string"};
  // The "[]" at the end of the path is what makes an option a list. Its type stays "string", so
  // the path must be looked at before the type decides.
  static constexpr std::string_view arr[] = {"a", "[]"};
  cmd::Option list{.Name = "l", .Typ = "string", .Path = arr};
  cmd::Option unknown{.Name = "u", .Typ = "unknown"};
  // Differs from `unknown` only in being required, and that alone removes the `fallback` wrapper.
  cmd::Option required_unknown{.Name = "r", .Typ = "unknown", .Required = true};
  cmd::Option number{.Name = "n", .Typ = "int"};
  EXPECT_EQ(maybeWrapPlaceholder("{{x.s}}", str), "{{ bashSingleQuote x.s }}");
  EXPECT_EQ(maybeWrapPlaceholder("{{x.l}}", list), "{{ csvStrings x.l }}");
  EXPECT_EQ(maybeWrapPlaceholder("{{x.u}}", unknown), "{{ fallback x.u }}");
  EXPECT_EQ(maybeWrapPlaceholder("{{x.r}}", required_unknown), "{{x.r}}");
  EXPECT_EQ(maybeWrapPlaceholder("{{x.n}}", number), "{{x.n}}");
}

TEST_F(TemplatesTest, SecondRunGivesTheSameFiles) {
  fakes::TempDir again;
  auto it = generated::GetOperationIterator();
  std::ostringstream out;
  ASSERT_TRUE(generateTemplates(*it, again.path(), out));
  // Writes into the folder the first run has just filled, so existing folders must be accepted and
  // files replaced, not appended to. It takes a new iterator because the first one has been read
  // to its end.
  ASSERT_TRUE(generateTemplates(*generated::GetOperationIterator(), again.path(), out));
  for (const char* rel : {"ml/example-templates/kivo-cli/templates.config.json",
                          "ml/example-templates/kivo-cli/kivo_ml_deployment_patch.hbs"}) {
    // Compared with the suite's own output, which was made by a single run in another folder.
    EXPECT_EQ(ReadFile(again.path() + "/" + rel), Template(rel)) << rel;
  }
}

// Hands out the given operations, then nothing.
class ListedOperations : public cmd::OperationIterator {
 public:
  explicit ListedOperations(std::vector<cmd::Operation> ops) : ops_(std::move(ops)) {}
  // The pointer refers into `ops_`, so it is valid only while this iterator lives. At the end
  // `next_` stays equal to the size, and further calls keep returning null.
  const cmd::Operation* Next() override { return next_ < ops_.size() ? &ops_[next_++] : nullptr; }

 private:
  std::vector<cmd::Operation> ops_;
  size_t next_ = 0;
};

TEST(RunGenerateTemplates, MakesTheFolderAndWritesTheShownOperationsOnly) {
  fakes::TempDir top;
  // Three levels that do not exist yet, so the parent folders have to be made as well.
  const std::string folder = top.path() + "/not/there/yet";
  std::ostringstream out;
  ASSERT_TRUE(RunGenerateTemplates(
      {.folder = folder, .out = &out, .operations = [] {
         // Both operations share one path and differ in method, so the hidden one would show up as
         // a "DELETE" entry beside "GET" in the index if it were not skipped.
         return std::make_unique<ListedOperations>(std::vector<cmd::Operation>{
             {.Name = "thing ls", .ModuleName = "things", .PathTemplate = "/api/v1/things", .Method = "GET"},
             {.Name = "thing rm",
              .ModuleName = "things",
              .PathTemplate = "/api/v1/things",
              .Method = "DELETE",
              .Hidden = true},
         });
       }}));
  // One of the two operations is counted, so the number is that of templates written and not of
  // operations read.
  EXPECT_EQ(out.str(), "Generated 1 templates in " + folder + "\n");
  const std::string dir = folder + "/things/example-templates/kivo-cli";
  // Spaces in the operation name become underscores in the file name, while the command text keeps
  // them.
  EXPECT_EQ(ReadFile(dir + "/kivo_thing_ls.hbs"), "kivo thing ls\n");
  EXPECT_FALSE(stdfs::exists(dir + "/kivo_thing_rm.hbs"));
  EXPECT_EQ(ReadFile(dir + "/templates.config.json"),
            "{\n  \"templates\": {\n    \"/api/v1/things\": {\n      \"GET\": \"kivo_thing_ls.hbs\"\n    }\n "
            " }\n}");
}

TEST(RunGenerateTemplates, AFolderThatCannotBeMadeIsTheErrorBeforeAnyOperationIsRead) {
  fakes::TempDir top;
  // A regular file where a parent folder would be needed, so creating "plain/templates" has to
  // fail.
  const std::string file = top.Write("plain", "x");
  std::ostringstream out;
  bool asked = false;
  Status s = RunGenerateTemplates({.folder = file + "/templates", .out = &out, .operations = [&asked] {
                                     asked = true;
                                     return std::make_unique<ListedOperations>(std::vector<cmd::Operation>{});
                                   }});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("not a directory"), std::string::npos) << s.error().message();
  // The operation source was not even requested, so the folder must be made before the
  // `operations` function is called.
  EXPECT_FALSE(asked);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kivo::standard
