#include "internal/log/log.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/log/capture.h"
#include "internal/log/json_text.h"
#include "internal/log/message.h"
#include "platform/console/controls.h"
#include "platform/fs/file.h"
#include "platform/json/encode.h"
#include "platform/json/json.h"

namespace kivo::log {
namespace {

class OstreamWriter : public Writer {
 public:
  explicit OstreamWriter(std::ostream& os) : os_(os) {}
  void Write(std::string_view line) override {
    os_.write(line.data(), static_cast<std::streamsize>(line.size()));
    os_.flush();
  }

 private:
  std::ostream& os_;
};

struct State {
  // The shared logger.
  std::mutex write_mu;
  Writer* writer = &StderrWriter();
  std::unique_ptr<Writer> owned;           // the wrapper of a stream given to Start
  const std::ostream* stream = nullptr;    // that stream

  std::atomic<int> threshold{3};
  std::atomic<bool> buffering{true};

  // The buffer: entry i of levels belongs to entry i of messages.
  std::mutex buffer_mu;
  std::vector<Level> levels;
  std::vector<std::string> messages;
};

State& S() {
  static State state;
  return state;
}

void WriteLine(std::string_view line) {
  State& s = S();
  std::lock_guard lock(s.write_mu);
  s.writer->Write(line);
}

// One log line: the prefix of its level, the message, and a line end unless it has one; an
// empty message is an empty line.
void Emit(Level level, std::string_view message) { WriteLine(Written(level, message)); }

void SetWriter(Writer* writer, std::unique_ptr<Writer> owned, const std::ostream* stream) {
  State& s = S();
  {
    std::lock_guard lock(s.write_mu);
    s.writer = writer;
    s.owned = std::move(owned);
    s.stream = stream;
  }
  s.threshold = 3;
  std::lock_guard lock(s.buffer_mu);
  s.levels = {};
  s.messages = {};
  s.buffering = true;
}

}  // namespace

std::string_view String(Level level) { return level == Level::kError ? "Error" : ""; }

void FdWriter::Write(std::string_view line) {
  while (!line.empty()) {
    fs::SysResult<size_t> n = fs::Write(fd_, line.data(), line.size());
    if (!n) {
      if (n.error() == EINTR) continue;
      return;
    }
    line.remove_prefix(*n);
  }
}

Writer& StderrWriter() {
  static FdWriter writer(fs::kStderr);
  return writer;
}

void Start(Writer& writer) { SetWriter(&writer, nullptr, nullptr); }

void Start(std::ostream& stream) {
  auto owned = std::make_unique<OstreamWriter>(stream);
  Writer* w = owned.get();
  SetWriter(w, std::move(owned), &stream);
}

void LetGo(const std::ostream& stream) {
  State& s = S();
  std::lock_guard lock(s.write_mu);
  if (s.stream != &stream) return;
  s.writer = &StderrWriter();
  s.owned.reset();
  s.stream = nullptr;
}

void Init(const PrintMode& mode) {
  State& s = S();
  if (mode.JsonMode()) {
    s.threshold = 3;
  } else {
    LogTraffic = mode.TrafficMode();
    if (mode.QuietMode()) {
      s.threshold = 0;
      LogTraffic = false;
    } else {
      s.threshold = mode.VerboseMode() ? 4 : 3;
    }
  }
  Flush();
}

void Flush() {
  State& s = S();
  std::lock_guard lock(s.buffer_mu);
  s.buffering = false;
  int threshold = s.threshold;
  for (size_t i = 0; i < s.levels.size(); ++i) {
    if (static_cast<int>(s.levels[i]) <= threshold) Emit(s.levels[i], s.messages[i]);
  }
  s.levels.clear();
  s.messages.clear();
}

Level Threshold() { return static_cast<Level>(S().threshold.load()); }
bool Buffering() { return S().buffering; }

namespace {
thread_local std::vector<CapturedLine>* captured = nullptr;
}  // namespace

Capture::Capture(std::vector<CapturedLine>& into) : previous_(captured) { captured = &into; }
Capture::~Capture() { captured = previous_; }

bool Enabled(Level level) {
  if (captured) return true;
  State& s = S();
  return s.buffering || static_cast<int>(level) <= s.threshold;
}

void Log(Level level, std::string message) {
  if (captured) {
    captured->push_back({level, std::move(message)});
    return;
  }
  State& s = S();
  {
    // Deciding under the buffer's lock keeps a line logged while Flush runs from being stored
    // after the replay and held until the next Flush.
    std::lock_guard lock(s.buffer_mu);
    if (s.buffering) {
      s.levels.push_back(level);
      s.messages.push_back(std::move(message));
      return;
    }
  }
  if (static_cast<int>(level) > s.threshold) return;
  Emit(level, message);
}

std::string Written(Level level, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 8);
  if (level == Level::kError) line = "Error: ";
  line += message;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

std::string Appendln(std::string text) {
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return text;
}

namespace {

std::string IndentJSON(std::string_view text) {
  auto indented = json::Indent(text, "", "  ");
  if (!indented) return "";
  return Appendln(std::move(*indented));
}

template <typename J>
std::string EncodeAndIndent(const J& value) {
  auto text = json::Marshal(value);
  if (!text) {
    Error(text.error());
    return "";
  }
  return IndentJSON(*text);
}

}  // namespace

std::string FormatAsJSON(RawJSON raw) { return IndentJSON(raw.text); }
std::string FormatAsJSON(const std::vector<std::uint8_t>& bytes) {
  return IndentJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
std::string FormatAsJSON(const std::vector<char>& bytes) {
  return IndentJSON(std::string_view(bytes.data(), bytes.size()));
}
std::string FormatAsJSON(const nlohmann::json& value) { return EncodeAndIndent(value); }
std::string FormatAsJSON(const nlohmann::ordered_json& value) { return EncodeAndIndent(value); }

namespace {

// One message of the traffic, after the arrow that says its direction, as one line. What the
// engine sends may hold bytes a terminal obeys (a message that is no JSON, DEL and C1 in strings).
void WriteTraffic(std::string_view arrow, std::string_view message) {
  std::string line;
  line.reserve(arrow.size() + message.size() + 1);
  line = arrow;
  line += console::EscapeControls(message, console::TextKind::kJson);
  line.push_back('\n');
  WriteLine(line);
}

}  // namespace

void TrafficLogger::Sent(std::string_view message) { WriteTraffic("--> ", message); }

void TrafficLogger::Received(std::string_view message) { WriteTraffic("<-- ", message); }

}  // namespace kivo::log
