// Flags of a command run as the settings read them, over a temporary home folder.
#pragma once

#include <sstream>

#include "info/info.h"
#include "internal/dynconf/settings.h"
#include "platform/cli/flag.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::testing {

class SettingsTest : public HomeTest {
 protected:
  // The build the settings are read in: its date makes the default API version 2024-05.
  inline static const info::BuildInfo kBuild{"4.1.0", "", "2024-06-03T10:00:00Z"};

  // A flag set like a command's, parsed from args.
  cli::FlagSet& Parse(const std::vector<std::string>& args) {
    flags_ = std::make_unique<cli::FlagSet>("test");
    flags_->StringP("context", "", "", "");
    flags_->StringP("config", "", "", "");
    flags_->StringP("server", "s", "", "");
    flags_->StringP("server-type", "", "", "");
    flags_->StringP("ttl", "", "0", "");
    flags_->StringP("api-key", "", "", "");
    flags_->StringP("certificates", "", "", "");
    flags_->StringP("objects", "", "", "");
    flags_->StringP("app", "", "", "");
    flags_->StringToStringP("headers", "", {}, "");
    flags_->BoolP("insecure", "", false, "");
    flags_->BoolP("verbose", "v", false, "");
    flags_->BoolP("quiet", "q", false, "");
    flags_->IntP("limit", "", 10, "");
    flags_->StringSliceP("measures", "", {}, "");
    std::ostringstream notices;
    auto st = flags_->Parse(args, notices);
    EXPECT_TRUE(st) << st.error().message();
    return *flags_;
  }

  std::shared_ptr<dynconf::DynSettings> Read(const std::vector<std::string>& args) {
    auto s = dynconf::ReadSettingsNew(Parse(args), kBuild);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : nullptr;
  }
  Error ReadError(const std::vector<std::string>& args) {
    auto s = dynconf::ReadSettingsNew(Parse(args), kBuild);
    EXPECT_FALSE(s);
    return s ? Error() : s.error();
  }
  // A configuration file in its own folder; gives its path.
  std::string Config(const std::string& content, const std::string& name = "conf/kivo.yml") {
    std::filesystem::create_directories(std::filesystem::path(work_.path() + "/" + name).parent_path());
    return work_.Write(name, content);
  }

  fakes::TempDir work_;
  std::unique_ptr<cli::FlagSet> flags_;
};

}  // namespace kivo::testing
