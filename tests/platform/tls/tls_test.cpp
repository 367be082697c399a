#include "platform/tls/tls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "tests/fakes/certs.h"

namespace kivo::tls {
namespace {

using fakes::CertOptions;
using fakes::MakeCa;
using fakes::MakeCert;
using fakes::Pem;
using fakes::TempDir;

// A TLS server in memory: the client's handshake runs against it over a BIO pair.
struct MemoryServer {
  Pem identity;
  std::string client_ca;  // when set, a client certificate signed by it is required

  // Runs a handshake of a fresh client connection to `host`; gives the client's error, or an
  // empty error and the negotiated version.
  Error Handshake(const ClientContext& client, const std::string& host, int* version = nullptr) {
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(identity.cert.data(), static_cast<int>(identity.cert.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(identity.key.data(), static_cast<int>(identity.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    SSL_CTX_use_certificate(sctx, cert);
    SSL_CTX_use_PrivateKey(sctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!client_ca.empty()) {
      X509_STORE* store = SSL_CTX_get_cert_store(sctx);
      BIO* b = BIO_new_mem_buf(client_ca.data(), static_cast<int>(client_ca.size()));
      X509* ca = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
      BIO_free(b);
      X509_STORE_add_cert(store, ca);
      X509_free(ca);
      SSL_CTX_set_verify(sctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    SSL* server = SSL_new(sctx);
    SSL* ssl = SSL_new(client.native());
    BIO *client_bio, *server_bio;
    BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
    SSL_set_bio(ssl, client_bio, client_bio);
    SSL_set_bio(server, server_bio, server_bio);
    SSL_set_connect_state(ssl);
    SSL_set_accept_state(server);
    Error result;
    if (auto st = client.PrepareConnection(ssl, host); !st) {
      result = st.error();
    } else {
      bool client_done = false, server_done = false;
      for (int round = 0; round < 100 && !(client_done && server_done); ++round) {
        if (!client_done) {
          int r = SSL_do_handshake(ssl);
          if (r == 1) {
            client_done = true;
          } else if (int e = SSL_get_error(ssl, r); e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            result = HandshakeError(ssl, host, "handshake failed");
            break;
          }
        }
        if (!server_done) {
          int r = SSL_do_handshake(server);
          if (r == 1) {
            server_done = true;
          } else if (int e = SSL_get_error(server, r);
                     e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            server_done = true;  // the client learns of it on its next read
          }
        }
      }
      // With TLS 1.3 the server judges the client certificate after the client is done: one
      // read tells the client whether it was accepted.
      if (!result && !client_ca.empty()) {
        SSL_write(server, "x", 1);
        char c;
        int r = SSL_read(ssl, &c, 1);
        if (r <= 0) result = HandshakeError(ssl, host, "client certificate refused");
      }
      if (!result && version) *version = NegotiatedVersion(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_free(server);
    SSL_CTX_free(sctx);
    return result;
  }
};

Settings S(std::string ca, std::string cert = "", std::string key = "", bool insecure = false) {
  Settings s;
  s.ca_file = std::move(ca);
  s.cert_file = std::move(cert);
  s.key_file = std::move(key);
  s.insecure = insecure;
  return s;
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = MakeCa();
    ca_file_ = dir_.Write("ca.pem", ca_.cert);
  }
  std::shared_ptr<ClientContext> Client(Settings s) {
    auto c = ClientContext::Create(s);
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : nullptr;
  }
  TempDir dir_;
  Pem ca_;
  std::string ca_file_;
};

TEST_F(TlsTest, TrustsTheGivenRootAndChecksTheName) {
  MemoryServer server{fakes::MakeLocalhostCert(ca_), ""};
  auto client = Client(S(ca_file_));
  int version = 0;
  EXPECT_FALSE(server.Handshake(*client, "localhost", &version));
  EXPECT_EQ(VersionName(version), "TLS v1.3");
  EXPECT_FALSE(server.Handshake(*client, "127.0.0.1"));

  Error wrong_host = server.Handshake(*client, "other.test");
  ASSERT_TRUE(wrong_host);
  EXPECT_EQ(wrong_host.kind(), kCertificateError);
  EXPECT_EQ(wrong_host.message(),
            "tls: failed to verify certificate: x509: certificate is valid for localhost, 127.0.0.1, not "
            "other.test");
  Error wrong_ip = server.Handshake(*client, "127.0.0.2");
  ASSERT_TRUE(wrong_ip);
  EXPECT_EQ(wrong_ip.kind(), kCertificateError);
}

TEST_F(TlsTest, CertificateFailuresByKind) {
  CertOptions expired;
  expired.dns_names = {"localhost"};
  expired.not_before_days = -10;
  expired.not_after_days = -1;
  MemoryServer expired_server{MakeCert(ca_, expired), ""};
  auto client = Client(S(ca_file_));
  Error e = expired_server.Handshake(*client, "localhost");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.kind(), kCertificateError);
  EXPECT_TRUE(e.message().starts_with(
      "tls: failed to verify certificate: x509: certificate has expired or is not yet valid"))
      << e.message();

  // A root that is not the given one: the system's roots are not consulted either.
  Pem other_ca = MakeCa("other CA");
  MemoryServer stranger{fakes::MakeLocalhostCert(other_ca), ""};
  Error unknown = stranger.Handshake(*client, "localhost");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown.message(),
            "tls: failed to verify certificate: x509: certificate signed by unknown authority");
  auto system_roots = Client(S(""));
  EXPECT_EQ(stranger.Handshake(*system_roots, "localhost").kind(), kCertificateError);

  // Insecure accepts all of them.
  auto insecure = Client(S("", "", "", true));
  EXPECT_FALSE(expired_server.Handshake(*insecure, "localhost"));
  EXPECT_FALSE(stranger.Handshake(*insecure, "wrong.test"));
}

TEST_F(TlsTest, ClientCertificate) {
  Pem client_ca = MakeCa("client CA");
  CertOptions opts;
  opts.common_name = "kivo user";
  opts.client = true;
  Pem client_cert = MakeCert(client_ca, opts);
  MemoryServer server{fakes::MakeLocalhostCert(ca_), client_ca.cert};

  auto without = Client(S(ca_file_));
  EXPECT_TRUE(server.Handshake(*without, "localhost"));
  auto with = Client(
      S(ca_file_, dir_.Write("client.pem", client_cert.cert), dir_.Write("client.key", client_cert.key)));
  EXPECT_FALSE(server.Handshake(*with, "localhost"));
}

TEST_F(TlsTest, BadFilesGiveClearErrors) {
  Pem cert = fakes::MakeLocalhostCert(ca_);
  Pem other = fakes::MakeLocalhostCert(ca_);
  std::string garbage = dir_.Write("garbage.pem", "not a certificate\n");
  std::string cert_file = dir_.Write("c.pem", cert.cert);
  std::string key_file = dir_.Write("c.key", cert.key);
  std::string other_key = dir_.Write("o.key", other.key);
  std::string missing = dir_.path() + "/missing.pem";
  const std::pair<Settings, std::string> cases[] = {
      {S(missing),
       "could not read certificate authority file \"" + missing + "\": No such file or directory"},
      {S(garbage), "no valid certificates found in certificate authority file \"" + garbage + "\""},
      {S("", cert_file), "a client certificate needs both a certificate file and a key file"},
      {S("", garbage, key_file), "no valid certificate found in client certificate file \"" + garbage + "\""},
      {S("", cert_file, garbage), "no valid private key found in client key file \"" + garbage + "\""},
      {S("", cert_file, missing),
       "could not read client key file \"" + missing + "\": No such file or directory"},
      {S("", cert_file, other_key),
       "client key file \"" + other_key + "\" does not match certificate file \"" + cert_file + "\""},
  };
  for (const auto& [settings, message] : cases) {
    auto c = ClientContext::Create(settings);
    ASSERT_FALSE(c) << message;
    EXPECT_EQ(c.error().message(), message);
    EXPECT_EQ(c.error().kind(), kConfigError);
  }
}

TEST_F(TlsTest, AnEmptyRootFileCanMeanTrustNothing) {
  Settings s = S(dir_.Write("empty.pem", "no certificates here\n"));
  EXPECT_FALSE(ClientContext::Create(s));
  s.allow_empty_ca = true;
  auto client = Client(s);
  MemoryServer server{fakes::MakeLocalhostCert(ca_), ""};
  Error e = server.Handshake(*client, "localhost");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "tls: failed to verify certificate: x509: certificate signed by unknown authority");
}

TEST(TlsVersion, Names) {
  EXPECT_EQ(VersionName(0x0300), "SSL v3.0");
  EXPECT_EQ(VersionName(0x0301), "TLS v1.0");
  EXPECT_EQ(VersionName(0x0302), "TLS v1.1");
  EXPECT_EQ(VersionName(0x0303), "TLS v1.2");
  EXPECT_EQ(VersionName(0x0304), "TLS v1.3");
  EXPECT_EQ(VersionName(0x0305), "UNKNOWN!");
}

}  // namespace
}  // namespace kivo::tls
