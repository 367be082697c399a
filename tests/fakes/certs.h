// Test certificates made on the spot with OpenSSL: a CA, and leaf certificates it signs (for
// servers or clients), with chosen names and validity.
#pragma once

#include <string>
#include <vector>

namespace kivo::fakes {

struct Pem {
  std::string cert;
  std::string key;
};

struct CertOptions {
  std::string common_name = "kivo test";
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  long not_before_days = -1;  // relative to now
  long not_after_days = 30;
  bool client = false;  // extended key usage clientAuth instead of serverAuth
};

// A self-signed CA.
Pem MakeCa(const std::string& common_name = "kivo test CA");
// A leaf certificate signed by issuer.
Pem MakeCert(const Pem& issuer, const CertOptions& options);
// A server certificate for localhost and 127.0.0.1.
inline Pem MakeLocalhostCert(const Pem& issuer) {
  CertOptions o;
  o.common_name = "localhost";
  o.dns_names = {"localhost"};
  o.ip_addresses = {"127.0.0.1"};
  return MakeCert(issuer, o);
}

// A fresh temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes content to name inside the folder and gives the file's path.
  std::string Write(const std::string& name, const std::string& content) const;
  // The names in the folder, sorted, so a test sees anything left behind.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

}  // namespace kivo::fakes
