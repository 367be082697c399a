// Runs app commands in-process, the way the entry runs them, against a fake engine that holds
// one app ("app-1").
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "internal/boot/boot.h"
#include "internal/kivo.h"
#include "internal/rpc/rpc.h"
#include "tests/fakes/fake_engine.h"
#include "tests/internal/dynconf/settings_fixture.h"

namespace kivo::testing {

class AppDataTest : public SettingsTest {
 protected:
  struct Outcome {
    bool ok = false;
    std::string out, err;
  };

  void SetUp() override {
    SettingsTest::SetUp();
    app_.id = "app-1";
    app_.title = "Sales";
  }

  // Puts app_ into the engine; call after changing app_.
  void Publish() { engine_.AddApp(app_); }

  std::vector<std::string> Connect() const {
    return {"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "app-1"};
  }

  // The engine flags go last, or, for "__complete", before the word being completed.
  Outcome Run(std::vector<std::string> args) {
    auto at = !args.empty() && args[0] == "__complete" ? args.end() - 1 : args.end();
    auto flags = Connect();
    args.insert(at, flags.begin(), flags.end());
    std::ostringstream out, err;
    Outcome r;
    r.ok = internal::ExecuteKivoCommand(args, out, err).has_value();
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // A session on app-1 for calling operations directly; the caller disconnects it.
  Expected<rpc::AppSocket> Open() {
    auto s = boot::NewCommonSettings(Read(Connect()), settings_out_, settings_err_);
    if (!s) return std::unexpected(s.error());
    if (auto st = (*s)->SetServerType(); !st) return std::unexpected(st.error());
    return rpc::Caller(*s).OpenAppSocket(context::Context(), false);
  }

  // The requests of one method, in the order received.
  std::vector<fakes::EngineRequest> Sent(const std::string& method) const {
    std::vector<fakes::EngineRequest> out;
    for (const auto& r : engine_.requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }
  bool Saved() const { return !Sent("DoSave").empty() || !Sent("SaveObjects").empty(); }

  // A file in the home folder, by its full path.
  std::string File(const std::string& name, const std::string& content) const {
    Write(name, content);
    return PathOf(name);
  }

  fakes::FakeEngine engine_;
  fakes::FakeEngine::App app_;
  std::ostringstream settings_out_, settings_err_;
};

}  // namespace kivo::testing
