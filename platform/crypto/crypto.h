// The few cryptographic primitives the program needs, over OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::crypto {

// SHA-256 of data as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
// n bytes from the cryptographic random source.
Expected<std::string> RandomBytes(size_t n);
// Fills out with n bytes from the system's random source, waiting until it has them; for
// values that need no OpenSSL (form boundaries, request keys).
void SystemRandom(unsigned char* out, size_t n);
// Bytes as upper-case hexadecimal digits (Go's %X).
std::string UpperHex(std::string_view bytes);

}  // namespace kivo::crypto
