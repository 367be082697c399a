// What the kernel counted of a TCP connection's incoming segments, for tests that check how
// many writes a peer's frames took. Kept apart: the kernel's record is declared in a header
// that clashes with the C library's older copy, which the network code of the fakes includes.
#pragma once

#include <cstdint>
#include <optional>

namespace kivo::fakes {

// Segments with data that arrived on socket fd; empty when the kernel cannot say.
std::optional<uint32_t> DataSegmentsIn(int fd);

}  // namespace kivo::fakes
