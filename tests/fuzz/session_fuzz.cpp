// The engine's side of a session, one JSON-RPC message per line, fed to the session once it
// has sent its one call (id 1). Whatever comes, the call ends (with the answer, the engine's
// error or the session's end), the session ends, and what it hands out is whole JSON: the
// answer's result is valid JSON found in what was sent (or nothing, for an answer without one), and every
// notification has a topic and JSON parameters (or none).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pavo/session.h"
#include "platform/json/json.h"

namespace {

namespace pavo = kivo::pavo;

// Gives the scripted messages once the session has written something, then fails as a closed
// connection does.
class ScriptedSocket : public pavo::Socket {
 public:
  explicit ScriptedSocket(std::deque<std::string> script) : script_(std::move(script)) {}
  kivo::Expected<std::string> ReadMessage() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return written_ || closed_; });
    if (closed_ || script_.empty()) return std::unexpected(kivo::Error("connection closed by the engine"));
    std::string m = std::move(script_.front());
    script_.pop_front();
    return m;
  }
  kivo::Status WriteMessage(std::string_view) override {
    std::lock_guard lock(mu_);
    if (closed_) return std::unexpected(kivo::Error("write on a closed connection"));
    written_ = true;
    cv_.notify_all();
    return {};
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> script_;
  bool written_ = false;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::deque<std::string> script;
  while (!input.empty()) {
    size_t end = input.find('\n');
    script.emplace_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  const std::string whole(reinterpret_cast<const char*>(data), size);

  pavo::Dialer dialer;
  dialer.PingInterval = std::chrono::milliseconds(0);
  dialer.CreateSocket = [&script](const pavo::Context&, const std::string&,
                                  const kivo::ws::Headers&) -> kivo::Expected<std::unique_ptr<pavo::Socket>> {
    return std::unique_ptr<pavo::Socket>(new ScriptedSocket(std::move(script)));
  };
  auto ctx = kivo::context::Background();
  auto global = dialer.DialRaw(ctx, "ws://127.0.0.1:1/", {});
  if (!global) std::abort();
  std::shared_ptr<pavo::Session> session = (*global)->session();
  auto messages = session->SessionMessageChannel();
  auto changes = session->ChangeListChannel(false);
  std::string raw;
  auto st = (*global)->Call(ctx, "Probe", &raw, {});
  // An answer without a result gives none.
  if (st && !raw.empty()) {
    if (!kivo::json::Validate(raw) || whole.find(raw) == std::string::npos) std::abort();
  }
  session->DisconnectFromServer();
  if (!session->TerminalError()) std::abort();
  while (auto m = messages->Receive()) {
    if (m->Topic.empty()) std::abort();
    if (!m->Content.empty() && !kivo::json::Validate(m->Content)) std::abort();
  }
  while (changes->Receive()) {
  }
  return 0;
}
