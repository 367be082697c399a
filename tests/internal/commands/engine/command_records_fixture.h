// The app commands run as a user runs them, each with a recording run: a root like the
// program's whose "app" holds the commands under test, and an app opener that hands back a
// session-less app, so that no socket is opened and the records are looked at in memory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/commands/engine/flags.h"
#include "internal/commands/standard/standard.h"
#include "internal/rpc/rpc.h"
#include "internal/services/services.h"
#include "tests/internal/commands/recorder.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::engine {

class AppCommandRecordsTest : public testing::HomeTest {
 protected:
  using Words = std::vector<std::string>;

  // What the commands log (the notices of experimental ones) is kept aside.
  void SetUp() override {
    HomeTest::SetUp();
    CaptureLog();
  }

  // Runs `args` (after the root's word) on a root whose "app" holds `commands`.
  Status Run(std::vector<std::unique_ptr<cli::Command>> commands, const Words& args) {
    auto root = standard::CreateRootCommand("kivo", "");
    auto app = std::make_unique<cli::Command>();
    app->Use = "app";
    // The flags the program's "app" gives every app command.
    WithLocalFlags(*app, {"app", "no-data", "ttl", "traffic"});
    for (auto& c : commands) app->AddCommand(std::move(c));
    root->AddCommand(std::move(app));
    services::Services run;
    out_.str("");
    err_.str("");
    run.out = &out_;
    run.err = &err_;
    run.open_app = [this](const context::Context&, std::shared_ptr<boot::CommonSettings>,
                          bool create_if_missing) -> Expected<rpc::AppSocket> {
      opened_.push_back(create_if_missing);
      return rpc::AppSocket{};
    };
    services::Attach(*root, std::move(run));
    root->SetOut(&out_);
    root->SetErr(&err_);
    Words line = {"app"};
    line.insert(line.end(), args.begin(), args.end());
    // An engine of its own the settings name; the opener above stands in for it.
    line.insert(line.end(), {"--server", "ws://127.0.0.1:1", "--server-type", "engine", "--app", "app-1"});
    root->SetArgs(line);
    // The root is silent about errors, as the program's is: the entry prints them.
    Status st = root->Execute();
    if (!st) err_ << st.error().message() << "\n";
    return st;
  }
  std::ostringstream out_, err_;
  // create_if_missing of each open, in order.
  std::vector<bool> opened_;
};

using testing::Recorder;

}  // namespace kivo::engine
