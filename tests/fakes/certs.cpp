/*
 * Turns chosen names and validity days into PEM text for P-256 keys and certificates, and keeps
 * throwaway folders on disk. Certificates and keys cross the interface as PEM strings, so the
 * issuer is parsed again when a leaf is signed, and each OpenSSL object is freed inside the call
 * that made it. CA and leaf take the same path: a common skeleton, the issuer's name, the
 * extensions, and the signature last, because it covers all that comes before it.
 */
#include "tests/fakes/certs.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kivo::fakes {
namespace {

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data;
  long n = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own memory, so the text is copied out before BIO_free
  // releases it.
  std::string out(data, n);
  BIO_free(bio);
  return out;
}

std::string ToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, n);
  BIO_free(bio);
  return out;
}

// The caller owns the result and frees it; text that holds no certificate gives null.
X509* FromPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return x;
}

EVP_PKEY* KeyFromPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return k;
}

// The value is in OpenSSL's configuration syntax, where a leading "critical," marks the extension.
// The certificate's public key must be set before this is called with "hash", which is computed
// from that key.
void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const std::string& cn, long from_days, long to_days) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the number needs no leading zero byte in DER and stays within 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Days become seconds from now: -1 gives 86400 seconds ago, so the certificate is already valid
  // when it is first used.
  X509_gmtime_adj(X509_getm_notBefore(cert), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), to_days * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  return cert;
}

}  // namespace

Pem MakeCa(const std::string& common_name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = NewCert(key, common_name, -1, 365);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExt(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  Pem out{ToPem(cert), ToPem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

Pem MakeCert(const Pem& issuer, const CertOptions& options) {
  X509* ca = FromPem(issuer.cert);
  EVP_PKEY* ca_key = KeyFromPem(issuer.key);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = NewCert(key, options.common_name, options.not_before_days, options.not_after_days);
  // A verifier finds the issuer by this name, so it must equal the CA's subject.
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  AddExt(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExt(cert, ca, NID_ext_key_usage, options.client ? "clientAuth" : "serverAuth");
  std::string sans;
  auto add = [&sans](const char* type, const std::string& name) {
    if (!sans.empty()) sans.push_back(',');
    sans.append(type);
    sans.append(name);
  };
  for (const auto& d : options.dns_names) add("DNS:", d);
  for (const auto& ip : options.ip_addresses) add("IP:", ip);
  if (!sans.empty()) AddExt(cert, ca, NID_subject_alt_name, sans);
  X509_sign(cert, ca_key, EVP_sha256());
  Pem out{ToPem(cert), ToPem(key)};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return out;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a string it may write to.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string p = path_ + "/" + name;
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kivo::fakes
