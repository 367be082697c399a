// The run's settings view over layered settings: what it builds once and from which settings.
#include "config/config_settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/dynconf/settings.h"

namespace kivo::config {
namespace {

// The given map becomes the command-line layer and no other layer is filled. A failed build
// records the error and returns null, so callers assert on the result before using it.
std::shared_ptr<ConfigSettings> Make(dynconf::Map command_line, std::ostream& out, std::ostream& err) {
  dynconf::DynSettings::Layers l;
  l.command_line = std::move(command_line);
  auto common = boot::NewCommonSettings(std::make_shared<dynconf::DynSettings>(std::move(l)), out, err);
  EXPECT_TRUE(common) << common.error().message();
  return common ? WrapSettings(*common) : nullptr;
}

TEST(ConfigSettings, HostFromTheSettings) {
  std::ostringstream out, err;
  auto cs =
      Make({{"server", "tenant.example/ignored"}, {"server-type", "cloud"}, {"api-key", "k123"}}, out, err);
  ASSERT_TRUE(cs);
  auto host = cs->GetHostConfig();
  ASSERT_TRUE(host) << host.error().message();
  // The server setting "tenant.example/ignored" gains the https scheme and loses its path.
  EXPECT_EQ((*host)->Host(), "https://tenant.example");
  EXPECT_EQ((*host)->Authorization().second.Get("Authorization"), "Bearer k123");
  // The key travels only in the Authorization() pair, so the common headers must not carry it too.
  EXPECT_FALSE((*host)->Headers().Has("Authorization"));
  EXPECT_FALSE((*host)->Headers().Has("Referer"));
  EXPECT_EQ(*cs->GetHostConfig(), *host);  // built once
}

TEST(ConfigSettings, OutputFormatAndNetwork) {
  // In the first case quiet wins over raw and json: Raw() is false and only the id is written. The
  // last case, without flags, prints the same indented JSON as the second.
  struct Case {
    dynconf::Map flags;
    bool raw;
    std::string written;
  } cases[] = {
      {{{"quiet", true}, {"raw", true}, {"json", true}}, false, "a\n"},
      {{{"raw", true}, {"json", true}}, true, "{\n  \"id\": \"a\"\n}\n"},
      {{}, false, "{\n  \"id\": \"a\"\n}\n"},
  };
  for (auto& c : cases) {
    std::ostringstream out, err;
    c.flags["server"] = "tenant.example";
    c.flags["server-type"] = "cloud";
    auto cs = Make(c.flags, out, err);
    ASSERT_TRUE(cs);
    auto h = cs->OutputHandler();
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)->Raw(), c.raw);
    utils::BytesReader body("{\"id\":\"a\"}");
    ASSERT_TRUE((*(*h)->GetFilter("application/json"))->Apply(body, true));
    EXPECT_EQ(out.str(), c.written);
    // Asking again with a filter named still yields the handler built by the first call.
    EXPECT_EQ(*cs->OutputHandler(output::IDFilter), *h);
    EXPECT_FALSE(cs->GetNetConfig().Resumable);
  }
}

}  // namespace
}  // namespace kivo::config
