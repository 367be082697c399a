// The floor of a run: a program that links the same Beast, Asio and OpenSSL code as kivo (and
// the same C++ runtime, linked the same way) and does nothing. Start-up figures of kivo are
// read against it in one hyperfine run (bench/run.sh).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <iostream>

namespace {

// Never called in a measured run (it needs an argument); it keeps the TLS, HTTP and WebSocket
// code in the program, so that loading it costs what loading kivo's network stack costs.
int Connect(const char* host) {
  boost::asio::io_context io;
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws(io, tls);
  boost::asio::ip::tcp::resolver resolver(io);
  auto results = resolver.resolve(host, "443");
  boost::beast::get_lowest_layer(ws).connect(results);
  ws.next_layer().handshake(boost::asio::ssl::stream_base::client);
  ws.handshake(host, "/");
  boost::beast::http::request<boost::beast::http::string_body> req{boost::beast::http::verb::get, "/", 11};
  std::cout << req;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == '@') return Connect(argv[1] + 1);
  return 0;
}
