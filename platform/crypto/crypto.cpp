/*
 * Hashes data, draws random bytes and writes bytes as hexadecimal, keeping no state between calls.
 * Random bytes come from OpenSSL, whose failure is reported, or from the kernel, asked until the
 * buffer is full.
 */
#include "platform/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

namespace kivo::crypto {

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High four bits first: 0xAF gives 'a', then 'f'.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Expected<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return errors::Fail("crypto/rand: could not read random bytes");
  }
  return out;
}

void SystemRandom(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::getrandom(out + got, n - got, 0);
    // A call may be interrupted or give fewer bytes than asked; got counts only those that
    // arrived.
    if (k > 0) got += static_cast<size_t>(k);
  }
}

std::string UpperHex(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace kivo::crypto
