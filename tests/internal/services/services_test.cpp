#include "internal/services/services.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/cli/command.h"

namespace kivo::services {
namespace {

Services Built(const char* version) {
  Services s;
  s.build.version = version;
  return s;
}

// "kivo space" and whatever comes under it.
struct Tree {
  cli::Command root;
  cli::Command* space;
  Tree() {
    root.Use = "kivo";
    auto made = std::make_unique<cli::Command>();
    made->Use = "space";
    space = root.AddCommand(std::move(made));
  }
};

TEST(ServicesOf, EveryCommandOfARunReadsTheRecordItsRootWasHanded) {
  Tree t;
  cli::Command& root = t.root;
  cli::Command& space = *t.space;
  cli::Command::LazyChild lazy;
  lazy.name = "ls";
  lazy.make = [] {
    auto c = std::make_unique<cli::Command>();
    c->Use = "ls";
    return c;
  };
  space.AddLazyCommand(std::move(lazy));

  EXPECT_EQ(Of(space).build.version, "") << "nothing handed down yet";
  Attach(space, Built("inner"));
  Attach(root, Built("1.2.3"));
  cli::Command* ls = space.FindChild("ls");
  ASSERT_NE(ls, nullptr);
  // The root's record wins over one a command on the way carries; a child made after the
  // record was handed down reads it too.
  EXPECT_EQ(Of(*ls).build.version, "1.2.3");
  EXPECT_EQ(Of(space).build.version, "1.2.3");
  EXPECT_EQ(Of(root).build.version, "1.2.3");
}

TEST(ServicesOf, WithoutOneOnTheRootTheNearestOnTheWayUpHolds) {
  Tree t;
  cli::Command& root = t.root;
  cli::Command& space = *t.space;
  auto made = std::make_unique<cli::Command>();
  made->Use = "ls";
  cli::Command& ls = *space.AddCommand(std::move(made));
  Attach(space, Built("inner"));
  EXPECT_EQ(Of(ls).build.version, "inner");
  EXPECT_EQ(Of(root).build.version, "");
}

}  // namespace
}  // namespace kivo::services
