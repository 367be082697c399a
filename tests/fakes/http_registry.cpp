/*
 * Answers HTTP requests in memory from stubs that a test registers by method and path. Each round
 * trip copies the request into a record, looks for a stub, runs its handler and builds a response
 * from what the handler returns. One mutex guards the stubs and the records. Verify belongs after
 * the last request, since it reports stubs still unused at that moment.
 */
#include "tests/fakes/http_registry.h"

#include <gtest/gtest.h>

#include "platform/http/status_text.h"

namespace kivo::fakes {

void HttpRegistry::Register(std::string method, std::string path, FakeResponse answer) {
  Register(std::move(method), std::move(path),
           [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void HttpRegistry::Register(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  stubs_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void HttpRegistry::Verify() const {
  std::lock_guard lock(mu_);
  for (const Stub& s : stubs_) {
    if (s.used == 0) ADD_FAILURE() << "no request used the stub for " << s.method << " " << s.path;
  }
}

std::vector<RecordedRequest> HttpRegistry::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// A body that cannot be opened or read ends the call before the request is recorded or a stub is
// marked used.
Expected<std::unique_ptr<http::Response>> HttpRegistry::RoundTrip(const context::Context&,
                                                                   const http::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.target = request.url.RequestURI();
  for (const auto& f : request.headers.fields()) recorded.headers.emplace_back(f.name, f.value);
  if (request.body) {
    auto reader = request.body->Open();
    if (!reader) return std::unexpected(reader.error());
    auto body = http::ReadAll(**reader);
    if (!body) return std::unexpected(body.error());
    recorded.body = std::move(*body);
  }
  // The handler is copied out and run after the lock is released, so it can call back into the
  // registry without deadlocking.
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Recorded before the search, so requests() also shows those that no stub matched.
    requests_.push_back(recorded);
    for (Stub& s : stubs_) {
      // The first match in registration order wins and can serve repeatedly; a second stub for the
      // same method and path stays unused, and Verify reports it.
      if (s.method == recorded.method && s.path == recorded.path()) {
        s.used++;
        handler = s.handler;
        break;
      }
    }
  }
  if (!handler) return errors::Fail("no stub for " + recorded.method + " " + recorded.path());
  FakeResponse answer = handler(recorded);
  auto response = std::make_unique<http::Response>();
  response->status = answer.status;
  response->reason = answer.reason.empty() ? std::string(http::StatusText(answer.status)) : answer.reason;
  for (const auto& [name, value] : answer.headers) response->headers.Add(name, value);
  std::string body = answer.body;
  for (const std::string& chunk : answer.chunks) body += chunk;
  // A chunked answer gets no length here, although its pieces are joined into one body.
  if (answer.chunks.empty()) {
    response->content_length = body.size();
    if (response->headers.Get("Content-Length").empty())
      response->headers.Add("Content-Length", std::to_string(body.size()));
  }
  response->method = request.method;
  response->url = request.url;
  response->body = http::NewStringReader(std::move(body));
  return response;
}

}  // namespace kivo::fakes
