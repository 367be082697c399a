// A loopback file server for the output and download benchmarks (bench/output.sh):
//   kivo_serve URL_FILE JSON_FILE BINARY_FILE [CERT_DIR]
// answers every GET on 127.0.0.1 with JSON_FILE as application/json, or with BINARY_FILE as
// application/octet-stream when the path holds "/temp-contents/" (a POST to an ".../export"
// path gets 201 and a Location there, as an app export does), straight from the file with
// sendfile, so that the server costs the same for kivo and for curl and never holds a body. The
// plain base URL is written to URL_FILE. With CERT_DIR, a second server answers over TLS with a
// small JSON list, asks for a client certificate, and its URL is the file's second line; the
// folder then holds root.pem, client.pem and client_key.pem for the clients.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"

namespace {

struct File {
  int fd = -1;
  off_t size = 0;
  std::string type;
};

std::optional<File> Open(const char* path, std::string type) {
  File f;
  f.fd = ::open(path, O_RDONLY);
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return std::nullopt;
  f.size = st.st_size;
  f.type = std::move(type);
  return f;
}

bool SendAll(int sock, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(sock, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// One connection: requests one after another (keep-alive), each answered with a whole file.
void Serve(int sock, const File& json, const File& binary) {
  std::string in;
  char buf[8192];
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(sock);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    // A request body (none is expected) is read and dropped.
    size_t cl = head.find("Content-Length: ");
    size_t body = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
    while (in.size() < body) {
      ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    in.erase(0, std::min(body, in.size()));
    size_t sp = head.find(' ');
    std::string method = head.substr(0, sp);
    std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    if (method == "POST" && target.find("/export") != std::string::npos) {
      // An app export: the file waits at the address the Location names.
      if (!SendAll(sock, "HTTP/1.1 201 Created\r\nLocation: /api/v1/temp-contents/export\r\n"
                         "Content-Length: 0\r\n\r\n"))
        break;
      continue;
    }
    const File& f = target.find("/temp-contents/") != std::string::npos ? binary : json;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + f.type +
                         "\r\nContent-Length: " + std::to_string(f.size) + "\r\n\r\n";
    if (!SendAll(sock, answer)) break;
    off_t off = 0;
    while (off < f.size) {
      ssize_t n = ::sendfile(sock, f.fd, &off, static_cast<size_t>(f.size - off));
      if (n <= 0) {
        ::close(sock);
        return;
      }
    }
  }
  ::close(sock);
}

int Listen(uint16_t* port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: kivo_serve URL_FILE JSON_FILE BINARY_FILE [CERT_DIR]\n";
    return 2;
  }
  auto json = Open(argv[2], "application/json");
  auto binary = Open(argv[3], "application/octet-stream");
  if (!json || !binary) {
    std::cerr << "kivo_serve: cannot open the files to serve\n";
    return 1;
  }
  uint16_t port = 0;
  int listener = Listen(&port);
  if (listener < 0) return 1;
  std::string urls = "http://127.0.0.1:" + std::to_string(port) + "\n";

  std::unique_ptr<kivo::fakes::HttpServer> tls;
  if (argc == 5) {
    const std::string dir = argv[4];
    kivo::fakes::Pem ca = kivo::fakes::MakeCa();
    kivo::fakes::Pem server = kivo::fakes::MakeLocalhostCert(ca);
    kivo::fakes::CertOptions co;
    co.common_name = "bench client";
    co.client = true;
    kivo::fakes::Pem client = kivo::fakes::MakeCert(ca, co);
    std::ofstream(dir + "/root.pem") << ca.cert;
    std::ofstream(dir + "/client.pem") << client.cert;
    std::ofstream(dir + "/client_key.pem") << client.key;
    tls = std::make_unique<kivo::fakes::HttpServer>(kivo::fakes::ServerTls{server.cert, server.key, ca.cert});
    std::string body = R"({"data":[{"id":"s1","name":"one"},{"id":"s2","name":"two"}],"links":{}})";
    tls->Fallback([body](const kivo::fakes::RecordedRequest&) { return kivo::fakes::FakeResponse::Json(200, body); });
    urls += tls->base_url() + "\n";
  }
  // Written whole to a temporary name first, so that a reader never sees half of it.
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::ofstream(tmp) << urls;
  std::rename(tmp.c_str(), argv[1]);

  std::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([c, &json, &binary] { Serve(c, *json, *binary); }).detach();
  }
}
