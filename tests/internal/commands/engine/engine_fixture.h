// An open engine session on an app of the fake engine, with the log and the print mode's
// output captured.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "internal/boot/boot.h"
#include "internal/log/capture.h"
#include "internal/log/log.h"
#include "internal/rpc/rpc.h"
#include "tests/fakes/fake_engine.h"
#include "tests/internal/dynconf/settings_fixture.h"
#include "tests/internal/log/print_mode_fixture.h"

namespace kivo::testing {

class EngineSessionTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    log::Start(log_);
    log::Flush();
  }
  void TearDown() override {
    if (socket_) socket_->global.DisconnectFromServer();
    log::Start(log::StderrWriter());
    SettingsTest::TearDown();
  }
  // Adds the app (id "app-1" unless set) and opens it, after closing the session open before.
  void Open(fakes::FakeEngine::App app = {}) {
    if (socket_) socket_->global.DisconnectFromServer();
    socket_.reset();
    if (app.id.empty()) app.id = "app-1";
    engine_.AddApp(app);
    // The settings of this fixture lack some flags of a command, which the settings code logs
    // when they are read; what the tests look at is logged after the session is open.
    std::vector<log::CapturedLine> setting_up;
    log::Capture quiet(setting_up);
    auto dyn = Read({"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", app.id});
    auto s = boot::NewCommonSettings(dyn, out_, err_);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE((*s)->SetServerType());
    settings_ = *s;
    auto socket = rpc::Caller(settings_).OpenAppSocket(context::Context(), false);
    ASSERT_TRUE(socket) << socket.error().message();
    socket_ = std::move(*socket);
  }
  // The requests of one method, in the order received.
  std::vector<fakes::EngineRequest> Requests(const std::string& method) const {
    std::vector<fakes::EngineRequest> out;
    for (auto& r : engine_.requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }
  const pavo::Doc& doc() const { return socket_->doc; }
  const pavo::Global& global() const { return socket_->global; }

  fakes::FakeEngine engine_;
  std::ostringstream log_, out_, err_;
  std::shared_ptr<boot::CommonSettings> settings_;
  std::optional<rpc::AppSocket> socket_;
  TestPrintMode mode_;
};

}  // namespace kivo::testing
