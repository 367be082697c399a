// A thin driver of the invoker for whole-process measurements:
//   kivo_invoke pages N      serve N pages of 100 items on loopback, read them all with limit N*100
//                            into /dev/null, and print the time and the peak resident memory;
//   kivo_invoke serve FILE   answer every GET with a small JSON list; the URL is written to FILE;
//   kivo_invoke get URL      one GET through the invoker, the body on standard output;
//   kivo_invoke serve-big FILE ITEMS [gzip|text]
//                            answer every GET with one {"data": [...]} of ITEMS items (gzip
//                            encoded, or typed as plain text, when asked); the base URL is
//                            written to FILE.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>


#include "net/invoker.h"
#include "tests/fakes/http_server.h"

namespace {

using namespace kivo;

class BenchHost : public net::HostConfig {
 public:
  explicit BenchHost(std::string base) : base_(std::move(base)) {}
  std::pair<url::Values, http::Headers> Authorization() const override {
    http::Headers h;
    h.Set("Authorization", "Bearer bench");
    return {{}, h};
  }
  Expected<std::shared_ptr<cookies::Jar>> Cookies() override { return std::make_shared<cookies::Jar>(); }
  http::Headers Headers() const override { return {}; }
  std::string Host() const override { return base_; }
  tls::Settings TLSConfig() const override { return {}; }

 private:
  std::string base_;
};

std::string Page(int page, int pages) {
  std::string s = "{\"data\":[";
  for (int i = 0; i < 100; ++i) {
    if (i) s += ",";
    s += "{\"id\":\"item-" + std::to_string(page * 100 + i) +
         "\",\"name\":\"an item with a name of some length\",\"size\":12345.50,\"tags\":[\"a\",\"b\"]}";
  }
  s += "],\"links\":{";
  if (page + 1 < pages) s += "\"next\":{\"href\":\"/api/v1/items?page=" + std::to_string(page + 1) + "\"}";
  return s + "}}";
}

int Pages(int pages) {
  fakes::HttpServer server;
  server.Route("GET", "/api/v1/items", [pages](const fakes::RecordedRequest& r) {
    int page = 0;
    auto p = r.target.find("page=");
    if (p != std::string::npos) page = std::stoi(r.target.substr(p + 5));
    return fakes::FakeResponse::Json(200, Page(page, pages));
  });
  auto inv = net::Invoker::NewInvoker(std::make_shared<BenchHost>(server.base_url()));
  if (!inv) return 1;
  std::ofstream devnull("/dev/null");
  auto handler = *output::NewHandler(devnull, false, "", output::Format::kStandard);
  net::CallOptions call;
  call.Path = "/api/v1/items";
  call.Query.Set("limit", std::to_string(pages * 100));
  call.OutputHandler = handler;
  auto t0 = std::chrono::steady_clock::now();
  auto st = (*inv)->Invoke(context::Background(), call);
  auto t1 = std::chrono::steady_clock::now();
  if (!st) {
    std::cerr << st.error().message() << "\n";
    return 1;
  }
  (void)handler->Close();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::cout << "pages=" << pages << " requests=" << server.request_count()
            << " seconds=" << std::chrono::duration<double>(t1 - t0).count()
            << " peak_rss_kb=" << ru.ru_maxrss << "\n";
  return 0;
}

// Serving modes run until the benchmark script sends SIGTERM or SIGINT.
void WaitForTheEndSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig;
  sigwait(&set, &sig);
}

int Serve(const std::string& file) {
  fakes::HttpServer server;
  std::string body = Page(0, 1);
  server.Fallback([body](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, body); });
  std::ofstream(file) << server.base_url() << "/api/v1/items\n";
  WaitForTheEndSignal();
  return 0;
}

// One large list answer, about 32 bytes per item.
std::string BigList(int items) {
  std::string s = "{\"data\":[";
  s.reserve(static_cast<size_t>(items) * 34 + 32);
  char item[64];
  for (int i = 0; i < items; ++i) {
    int n = std::snprintf(item, sizeof item, "%s{\"id\":\"item-%07d\",\"v\":%d}", i ? "," : "", i, i % 1000);
    s.append(item, static_cast<size_t>(n));
  }
  return s + "],\"links\":{}}";
}

using fakes::Gzip;

int ServeBig(const std::string& file, int items, bool gzip, bool text) {
  fakes::HttpServer server;
  auto body = std::make_shared<const std::string>(gzip ? Gzip(BigList(items)) : BigList(items));
  server.Fallback([body, gzip, text](const fakes::RecordedRequest&) {
    auto r = text ? fakes::FakeResponse::Text(200, *body) : fakes::FakeResponse::Json(200, *body);
    if (gzip) r.headers.emplace_back("Content-Encoding", "gzip");
    return r;
  });
  std::cerr << "answer bytes: " << (gzip ? BigList(items).size() : body->size()) << "\n";
  std::ofstream(file) << server.base_url() << "\n";
  WaitForTheEndSignal();
  return 0;
}

int Get(const std::string& address) {
  auto u = url::Parse(address);
  if (!u) return 1;
  std::string base = u->scheme + "://" + u->host;
  auto inv = net::Invoker::NewInvoker(std::make_shared<BenchHost>(base));
  if (!inv) return 1;
  auto handler = *output::NewHandler(std::cout, "", output::Format::kRaw);
  net::CallOptions call;
  call.Path = u->path;
  call.Raw = true;
  call.OutputHandler = handler;
  auto st = (*inv)->Invoke(context::Background(), call);
  if (!st) {
    std::cerr << "Error: " << st.error().message() << "\n";
    return 1;
  }
  return handler->Close() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "pages") return Pages(std::stoi(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "serve") return Serve(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "get") return Get(argv[2]);
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "serve-big")
    return ServeBig(argv[2], std::stoi(argv[3]), argc == 5 && std::string(argv[4]) == "gzip",
                    argc == 5 && std::string(argv[4]) == "text");
  std::cerr << "usage: kivo_invoke pages N | serve FILE | get URL | serve-big FILE ITEMS [gzip|text]\n";
  return 2;
}
