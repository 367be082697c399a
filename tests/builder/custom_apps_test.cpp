/*
 * Runs RunAppLs against stub listings, so the choice of a listing is tested without a server. The
 * stubs leave a trace in a local variable or return a fixed error, while LogCapture holds what is
 * logged meanwhile. The tests then compare which stub ran, the log text and the returned status.
 */
#include "builder/custom_apps.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/net/test_host.h"

namespace kivo::builder {
namespace {

TEST(RunAppLs, EachServerTypeGetsItsListingAndALimitIsWarnedAboutWhereNothingPages) {
  struct Case {
    boot::ServerType type;
    bool limit_set;
    std::string want_listing;
    std::string want_log;
  };
  const std::string windows_warning =
      "limit flag is unsupported for server-type \"windows\" (Kivo Mirra Enterprise on Windows) and will be "
      "ignored\n";
  const std::vector<Case> cases = {
      {boot::ServerType::kCloud, true, "cloud", ""},
      {boot::ServerType::kWindows, false, "windows", ""},
      {boot::ServerType::kWindows, true, "windows", windows_warning},
      {boot::ServerType::kEngine, true, "engine",
       "limit flag is unsupported for server-type \"engine\" (Kivo Orb Engine) and will be ignored\n"},
      {boot::ServerType::kEngine, false, "engine", ""},
  };
  for (const auto& c : cases) {
    net::testing::LogCapture log(false);
    std::string listed;
    auto listing = [&listed](std::string name) {
      // name is copied into the inner lambda because it is a parameter of listing and is gone by
      // the time RunAppLs calls the stub; listed is captured by reference so that the three stubs
      // write to one string.
      return [&listed, name]() -> Status {
        listed += name;
        return {};
      };
    };
    ASSERT_TRUE(RunAppLs({.server_type = c.type,
                          .limit_set = c.limit_set,
                          .list_on_cloud = listing("cloud"),
                          .list_for_windows = listing("windows"),
                          .list_for_engine = listing("engine")}));
    // Names are appended, so a second listing in the same run would show up: cloud followed by
    // engine gives "cloudengine", which matches no row.
    EXPECT_EQ(listed, c.want_listing);
    EXPECT_EQ(log.text(), c.want_log) << c.want_listing;
  }
}

TEST(RunAppLs, AnUnknownServerTypeListsNothingAndTheListingsErrorIsTheRuns) {
  net::testing::LogCapture log(false);
  bool listed = false;
  auto none = [&listed]() -> Status {
    listed = true;
    return {};
  };
  // limit_set is true here, so the empty log below also shows that an unknown type gets no limit
  // warning.
  Status s = RunAppLs({.server_type = boot::ServerType::kUnknown,
                       .limit_set = true,
                       .list_on_cloud = none,
                       .list_for_windows = none,
                       .list_for_engine = none});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "unknown server type");
  EXPECT_FALSE(listed);
  EXPECT_EQ(log.text(), "");

  auto refused = [] { return Status(std::unexpected(Error("could not retrieve app list: 403"))); };
  Status failed = RunAppLs({.server_type = boot::ServerType::kWindows,
                            .limit_set = false,
                            .list_on_cloud = none,
                            .list_for_windows = refused,
                            .list_for_engine = none});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "could not retrieve app list: 403");
}

}  // namespace
}  // namespace kivo::builder
