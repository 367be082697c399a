/*
 * Calls the state list, add and remove functions directly on an open session with a fake engine,
 * with no command line in between. The fixture publishes one app with two states, and Change
 * builds options that point at one shared flag. The tests then read both that flag and the fake
 * app to see what a call did.
 */
#include "internal/commands/engine/state_commands.h"

#include <gtest/gtest.h>

#include "tests/internal/commands/engine/engine_fixture.h"

namespace kivo::testing {
namespace {

class RunStateTest : public EngineSessionTest {
 protected:
  void SetUp() override {
    EngineSessionTest::SetUp();
    fakes::FakeEngine::App app;
    app.states = {"Left", "my state"};
    // The key joins the method and the state name with a newline, so removing "Left" is refused
    // while removing "my state" still works.
    app.failures["RemoveAlternateState\nLeft"] = {5, "Left", "Access denied"};
    Open(app);
  }
  engine::StateChangeOptions Change(std::string name) {
    return {.name = std::move(name), .ctx = context::Context(), .doc = doc(), .changed = &changed_};
  }
  bool changed_ = false;
};

TEST_F(RunStateTest, LsPrintsThroughTheGivenMode) {
  mode_.json = true;
  ASSERT_TRUE(engine::RunStateLs({.ctx = context::Context(), .doc = doc(), .print_mode = &mode_}));
  EXPECT_EQ(mode_.out.str(), "[\n  \"Left\",\n  \"my state\"\n]\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(RunStateTest, AChangeTheEngineTakesMarksTheAppChanged) {
  Status added = engine::RunStateAdd(Change("Right"));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_TRUE(changed_);
  EXPECT_EQ(engine_.GetApp("app-1")->states, (std::vector<std::string>{"Left", "my state", "Right"}));

  // Cleared so that the removal has to set the flag again itself.
  changed_ = false;
  Status removed = engine::RunStateRm(Change("my state"));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(changed_);
  EXPECT_EQ(engine_.GetApp("app-1")->states, (std::vector<std::string>{"Left", "Right"}));
  // The functions mark the change but send no save.
  EXPECT_TRUE(engine_.GetApp("app-1")->saves.empty());
}

TEST_F(RunStateTest, ARefusedChangeIsTheErrorAndLeavesTheAppUnchanged) {
  Status st = engine::RunStateRm(Change("Left"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("could not remove state Left: Left: Access denied (5 "))
      << st.error().message();
  EXPECT_FALSE(changed_);
  EXPECT_EQ(engine_.GetApp("app-1")->states, (std::vector<std::string>{"Left", "my state"}));
}

}  // namespace
}  // namespace kivo::testing
