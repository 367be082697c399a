// One set of TLS settings for every client of the program (REST and WebSocket): the trusted
// roots (a PEM file used in place of the system's), a client certificate and key, and the
// insecure switch. The settings become an OpenSSL context once per client; every connection
// then gets its SNI and host-name check set explicitly, since the socket layer verifies
// nothing by itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

// OpenSSL's types, declared here so that users of this header do not pull in OpenSSL.
struct ssl_ctx_st;
struct ssl_st;

namespace kivo::tls {

// Error kinds, for callers that choose hints by cause.
inline constexpr std::string_view kConfigError = "tls.config";            // PEM files unreadable or invalid
inline constexpr std::string_view kCertificateError = "tls.certificate";  // the peer failed verification
inline constexpr std::string_view kHandshakeError = "tls.handshake";      // anything else in the handshake

struct Settings {
  std::string ca_file;    // PEM bundle of trusted roots; empty = the system's roots
  std::string cert_file;  // PEM client certificate (chain); needs key_file
  std::string key_file;   // PEM private key of cert_file
  bool insecure = false;  // accept any certificate and any name
  // A ca_file without any certificate then gives an empty set of roots that trusts nothing
  // (as a settings reader may require) instead of an error.
  bool allow_empty_ca = false;
  bool operator==(const Settings&) const = default;
};

// A client-side OpenSSL context built from Settings (shared; safe to use from several
// connections at once).
class ClientContext {
 public:
  // Loads the files of settings. Errors have the kind kConfigError and name the file.
  static Expected<std::shared_ptr<ClientContext>> Create(const Settings& settings);
  ~ClientContext();
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;

  ssl_ctx_st* native() const { return ctx_; }
  const Settings& settings() const { return settings_; }

  // Prepares a connection to host (a DNS name or an IP address, without brackets): SNI for a
  // name, and unless insecure, the name or address check of the peer certificate.
  Status PrepareConnection(ssl_st* ssl, std::string_view host) const;

 private:
  ClientContext() = default;
  ssl_ctx_st* ctx_ = nullptr;
  Settings settings_;
};

// Reads the client certificate and key of settings and checks that they belong together, with
// the errors ClientContext::Create gives for them, without building a context (which would load
// the trusted roots as well).
Status CheckClientPair(const Settings& settings);

// The error for a failed handshake on ssl: a certificate problem (kind kCertificateError) with
// a message naming it the way Go does ("x509: certificate signed by unknown authority",
// "x509: certificate has expired or is not yet valid: ...", "x509: certificate is valid for
// a, not b"), else a handshake error with OpenSSL's reason (kind kHandshakeError).
Error HandshakeError(ssl_st* ssl, std::string_view host, std::string_view transport_message);

// "TLS v1.3" for 0x0304 and so on; "UNKNOWN!" for other numbers.
std::string VersionName(int version);
// The negotiated protocol version number of ssl (0x0303, 0x0304, ...).
int NegotiatedVersion(ssl_st* ssl);

}  // namespace kivo::tls
