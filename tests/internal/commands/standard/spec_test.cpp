// "spec add" with a validator that refuses a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "internal/commands/standard/standard.h"
#include "internal/log/log.h"
#include "tests/fakes/certs.h"

namespace kivo::standard {
namespace {

class RefuseNamed final : public SpecValidator {
 public:
  explicit RefuseNamed(std::string refused) : refused_(std::move(refused)) {}
  std::vector<Error> Validate(const std::string& path) override {
    seen.push_back(path);
    if (path != refused_) return {};
    return {Error("no paths"), Error("no title")};
  }
  std::vector<std::string> seen;

 private:
  std::string refused_;
};

class SpecValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KIVO_CLI_USER_HOME_DIR", home_.path().c_str(), 1);
    setenv("KIVO_CLI_SKIP_UPDATE_CHECK", "true", 1);
    log::Start(log_);
  }
  void TearDown() override {
    log::Start(log::StderrWriter());
    unsetenv("KIVO_CLI_USER_HOME_DIR");
    unsetenv("KIVO_CLI_SKIP_UPDATE_CHECK");
  }
  Status Run(SpecValidator* validator, std::vector<std::string> args) {
    auto root = CreateRootCommand("kivo", "");
    root->AddCommand(CreateSpecCommand("kivo", nullptr, validator));
    root->SetArgs(std::move(args));
    root->SetOut(&out_);
    root->SetErr(&err_);
    return root->Execute();
  }
  fakes::TempDir home_;
  fakes::TempDir work_;
  std::ostringstream log_, out_, err_;
};

TEST_F(SpecValidatorTest, FirstRefusedFileStopsTheAddWithEveryProblem) {
  std::string good = work_.Write("good.json", R"({"openapi":"3.0.0","info":{"title":"Good"},
      "paths":{"/api/v1/goods":{"get":{"responses":{"200":{"description":"ok"}}}}}})");
  std::string bad = work_.Write("bad.json", R"({"openapi":"3.0.0","info":{"title":"Bad"},"paths":{}})");
  std::string later = work_.Write("later.json", R"({"openapi":"3.0.0","info":{"title":"Later"},"paths":{}})");
  RefuseNamed validator(bad);
  Status s = Run(&validator, {"spec", "add", good, bad, later});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "failed to add spec \"" + bad + "\":\n       no paths\n       no title");
  EXPECT_EQ(validator.seen, (std::vector<std::string>{good, bad}));
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.kivo/specs.yml")) << "nothing is registered";

  Status ok = Run(&validator, {"spec", "add", good});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_NE(log_.str().find("Added specification [\"good\"]"), std::string::npos) << log_.str();
}

}  // namespace
}  // namespace kivo::standard
