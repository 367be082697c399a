// The utility commands run as a user runs them, each with a recording run under a root like the
// program's, so that the records are looked at in memory: nothing is sent, written or read beyond
// the temporary home folder's settings.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/commands/standard/standard.h"
#include "internal/services/services.h"
#include "tests/internal/commands/recorder.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::standard {

using testing::Recorder;

class StandardCommandRecordsTest : public testing::HomeTest {
 protected:
  using Words = std::vector<std::string>;

  // What the commands log is kept aside.
  void SetUp() override {
    HomeTest::SetUp();
    CaptureLog();
  }

  // Runs `args` on a fresh root that holds what `add` puts under it.
  Status Run(const std::function<void(cli::Command& root)>& add, const Words& args) {
    root_ = CreateRootCommand("kivo", "");
    add(*root_);
    services::Services run;
    out_.str("");
    err_.str("");
    run.out = &out_;
    run.err = &err_;
    run.build = build_;
    services::Attach(*root_, std::move(run));
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    root_->SetArgs(args);
    // The root is silent about errors, as the program's is: the entry prints them.
    Status st = root_->Execute();
    if (!st) err_ << st.error().message() << "\n";
    return st;
  }

  info::BuildInfo build_{"4.1.0", "", "2024-06-03T10:00:00Z"};
  std::unique_ptr<cli::Command> root_;
  std::ostringstream out_, err_;
};

}  // namespace kivo::standard
