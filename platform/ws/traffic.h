// What the kernel counts of one TCP connection's traffic. Read in a unit of its own: the
// kernel's record, with the byte counters, is declared in a header that clashes with the C
// library's older copy of it, which the socket code includes.
#pragma once

#include <cstdint>
#include <optional>

namespace kivo::ws {

struct TcpTraffic {
  uint64_t received = 0;  // bytes received from the peer, in order
  uint64_t acked = 0;     // bytes of ours the peer acknowledged
  int unacked = 0;        // bytes in the send queue, written but not acknowledged yet
};

// Empty when the socket or the kernel cannot say.
std::optional<TcpTraffic> ReadTcpTraffic(int fd);

}  // namespace kivo::ws
