/*
 * Takes a connection's byte counters from TCP_INFO and its send-queue size from a separate ioctl,
 * so the two are not one atomic snapshot.
 */
#include "platform/ws/traffic.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace kivo::ws {

std::optional<TcpTraffic> ReadTcpTraffic(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
  // Kernels before 4.1 give a shorter record, without the counters.
  if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  TcpTraffic t{info.tcpi_bytes_received, info.tcpi_bytes_acked, 0};
  // A failure here keeps the counters already read and reports the queue as empty.
  if (::ioctl(fd, SIOCOUTQ, &t.unacked) != 0) t.unacked = 0;
  return t;
}

}  // namespace kivo::ws
