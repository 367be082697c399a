// The look-up of a dial's address, shared by the HTTP client and the WebSocket dialer.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace kivo::http {

// An address written in figures with a port in figures needs no look-up, and so no resolver
// thread: its one endpoint. Nothing when the host is a name or the port is not in figures.
inline std::optional<boost::asio::ip::tcp::resolver::results_type> EndpointInPlace(const std::string& host,
                                                                                   const std::string& port) {
  using tcp = boost::asio::ip::tcp;
  boost::system::error_code parse_ec;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, parse_ec);
  if (parse_ec || port.empty()) return std::nullopt;
  uint16_t port_number = 0;
  const char* port_end = port.data() + port.size();
  if (std::from_chars(port.data(), port_end, port_number).ptr != port_end) return std::nullopt;
  return tcp::resolver::results_type::create(tcp::endpoint(address, port_number), host, port);
}

// Starts the look-up of host and port, for a host that EndpointInPlace could not place; `literal`
// says the host is an address in figures, which is then only checked, not looked up. When it ends
// it sets ec, results and done, for the caller's loop to see.
inline void StartLookUp(boost::asio::ip::tcp::resolver& resolver, const std::string& host, const std::string& port,
                        bool literal, boost::system::error_code& ec,
                        boost::asio::ip::tcp::resolver::results_type& results, bool& done) {
  using tcp = boost::asio::ip::tcp;
  auto flags = literal ? tcp::resolver::numeric_host | tcp::resolver::numeric_service : tcp::resolver::numeric_service;
  resolver.async_resolve(host, port, flags,
                         [&ec, &results, &done](const boost::system::error_code& e, tcp::resolver::results_type r) {
                           ec = e;
                           results = std::move(r);
                           done = true;
                         });
}

}  // namespace kivo::http
