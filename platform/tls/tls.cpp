/*
 * Turns a set of TLS settings into an OpenSSL client context, prepares each connection made from
 * it, and explains failed handshakes. Create loads the roots and the client pair once and installs
 * two callbacks. During a handshake these leave notes in OpenSSL's ex data: the leaf certificate
 * that failed verification, on the connection, and the server's request for a client certificate,
 * on both connection and context. PrepareConnection has to run before the handshake, because it
 * sets the name that verification checks. HandshakeError and ClientCertificateMissing read the
 * notes afterwards, while the connection or context still exists.
 */
#include "platform/tls/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/tls/client_certificate.h"

namespace kivo::tls {
using errors::Fail;
namespace {

// Adds the quotes only; nothing inside the text is escaped.
std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  out.append(s);
  out.push_back('"');
  return out;
}

// The peer's leaf certificate is kept when verification fails: after a failed handshake
// OpenSSL no longer hands it out, and the error message names what it was valid for.
void FreeCert(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  // OpenSSL runs this for every SSL object it frees, so ptr is null for a connection that kept no
  // leaf.
  if (ptr) X509_free(static_cast<X509*>(ptr));
}

// The slot is registered once per process, on first use; the function-local static makes that
// registration thread-safe. The same holds for the other two index functions.
int LeafIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeCert);
  return index;
}

// OpenSSL's verify callback. It only observes: the verdict is returned as it came in, so it can
// neither accept nor reject a certificate. Depth 0 is the leaf; failures higher in the chain keep
// nothing.
int KeepFailedLeaf(int preverify_ok, X509_STORE_CTX* store) {
  if (!preverify_ok && X509_STORE_CTX_get_error_depth(store) == 0) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    // Only the first failure stores the leaf. A second store would overwrite the pointer and leak
    // the reference taken for it.
    if (ssl && cert && !SSL_get_ex_data(ssl, LeafIndex())) {
      // The store context merely lends the certificate, so a reference of our own is needed for it
      // to outlive the handshake. FreeCert gives that reference back.
      X509_up_ref(cert);
      SSL_set_ex_data(ssl, LeafIndex(), cert);
    }
  }
  return preverify_ok;
}

// Marks a connection whose server asked for a client certificate when none was set: OpenSSL
// asks this callback only then. Without one to give, the handshake goes on, and the server ends
// the connection (often before its alert can be read, so the client sees only an end of file).
int AskedIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The same on the context, for a caller that sees the connection's error but not the connection:
// a flag the context owns.
void FreeAskedFlag(void*, void* flag, CRYPTO_EX_DATA*, int, long, void*) {
  // Runs when the context itself is freed; deleting null is harmless for a context that never got
  // a flag.
  delete static_cast<std::atomic<bool>*>(flag);
}

int ContextAskedIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeAskedFlag);
  return index;
}

int NoteCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
  // Only the address of this byte matters: a non-null mark shared by all connections. AskedIndex
  // is registered without a free function, so nothing tries to release it.
  static char asked;
  SSL_set_ex_data(ssl, AskedIndex(), &asked);
  if (auto* flag =
          static_cast<std::atomic<bool>*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextAskedIndex()))) {
    *flag = true;
  }
  // Zero tells OpenSSL that there is no certificate to offer, and the handshake continues without
  // one.
  return 0;
}

// Takes the most recent error of this thread's OpenSSL queue and empties the queue, so that a
// later failure is not explained by an old entry. It must be called right after the failing call,
// and a second call yields "unknown error".
std::string OpenSslReason() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "unknown error";
}

Error ConfigError(std::string message) { return Error::Kind(std::move(message), std::string(kConfigError)); }

// Reads a whole PEM file (a regular file of bounded size: a FIFO or a device in its place would
// hang or never end); its absence or unreadability is reported with the file's name.
Expected<std::string> ReadFile(const std::string& what, const std::string& path) {
  auto data = fs::ReadRegularFile(path);
  if (!data) {
    const Error& e = data.error();
    std::string why = e.code() != 0 ? std::strerror(e.code()) : e.message().substr(e.message().rfind(": ") + 2);
    return Fail(ConfigError("could not read " + what + " " + Quote(path) + ": " + why));
  }
  return std::move(*data);
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The buffer must hold 16 bytes, the size of an IPv6 address. The copy into a string gives
// inet_pton the terminating null that a string_view does not promise.
bool IsIpAddress(std::string_view host, unsigned char* buf) {
  std::string h(host);
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// Names a certificate holds, for the "valid for" message.
std::string CertificateNames(X509* cert) {
  std::vector<std::string> names;
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (sans) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
      if (n->type == GEN_DNS) {
        const auto* s = n->d.dNSName;
        // ASN.1 strings carry their own length and need not end in a null, so the length is passed
        // along.
        names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
      } else if (n->type == GEN_IPADD) {
        const auto* s = n->d.iPAddress;
        char text[INET6_ADDRSTRLEN] = {};
        int len = ASN1_STRING_length(s);
        // An address is stored as raw bytes, 4 for IPv4 and 16 for IPv6. Entries of another length
        // are left out, since inet_ntop would have no matching family.
        if (len == 4 || len == 16) {
          inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), text, sizeof text);
          names.emplace_back(text);
        }
      }
    }
    GENERAL_NAMES_free(sans);
  }
  if (names.empty()) {
    char cn[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) {
      return std::string("certificate is not valid for any names, but wanted to match ") + cn;
    }
    return {};
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// A client certificate, the intermediate certificates after it and its key, as read from the
// files of settings (both are given).
struct ClientPair {
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  // Raw pointers, because OpenSSL takes over each certificate separately. Create nulls the entries
  // that were taken, and the destructor frees the rest.
  std::vector<X509*> chain;  // owned until handed over (then null)
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  ClientPair() = default;
  // Has to be spelled out, since declaring the destructor suppresses the implicit move. The
  // moved-from vector is empty, so its destructor frees nothing twice.
  ClientPair(ClientPair&&) = default;
  ~ClientPair() {
    for (X509* c : chain) X509_free(c);
  }
};

Error MismatchError(const Settings& settings) {
  return ConfigError("client key file " + Quote(settings.key_file) + " does not match certificate file " +
                     Quote(settings.cert_file));
}

// Reads the certificate file before the key file, so when both are bad the certificate is the one
// reported. Whether the two belong together is not checked here; both callers do that themselves.
Expected<ClientPair> LoadClientPair(const Settings& settings) {
  if (settings.cert_file.empty() || settings.key_file.empty()) {
    return Fail(ConfigError("a client certificate needs both a certificate file and a key file"));
  }
  auto cert_pem = ReadFile("client certificate file", settings.cert_file);
  if (!cert_pem) return std::unexpected(cert_pem.error());
  auto key_pem = ReadFile("client key file", settings.key_file);
  if (!key_pem) return std::unexpected(key_pem.error());
  ClientPair pair;
  // The BIO reads straight from the string's memory without copying it, so cert_pem must outlive
  // cert_bio.
  BioPtr cert_bio(BIO_new_mem_buf(cert_pem->data(), static_cast<int>(cert_pem->size())));
  pair.cert.reset(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!pair.cert) {
    ERR_clear_error();
    return Fail(
        ConfigError("no valid certificate found in client certificate file " + Quote(settings.cert_file)));
  }
  while (X509* extra = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)) pair.chain.push_back(extra);
  // The loop ends on a PEM error, either end of file or an unreadable block, and that entry would
  // otherwise stay in the queue.
  ERR_clear_error();
  BioPtr key_bio(BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size())));
  pair.key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!pair.key) {
    ERR_clear_error();
    return Fail(ConfigError("no valid private key found in client key file " + Quote(settings.key_file)));
  }
  return pair;
}

}  // namespace

// Unlike Create, which skips the client pair when both file names are empty, this reports an error
// in that case.
Status CheckClientPair(const Settings& settings) {
  auto pair = LoadClientPair(settings);
  if (!pair) return std::unexpected(pair.error());
  if (X509_check_private_key(pair->cert.get(), pair->key.get()) != 1) {
    ERR_clear_error();
    return Fail(MismatchError(settings));
  }
  return {};
}

Expected<std::shared_ptr<ClientContext>> ClientContext::Create(const Settings& settings) {
  // The constructor is private, which rules out make_shared. From here on an early return destroys
  // c, and its destructor frees the OpenSSL context.
  std::shared_ptr<ClientContext> c(new ClientContext());
  c->settings_ = settings;
  c->ctx_ = SSL_CTX_new(TLS_client_method());
  if (!c->ctx_) return Fail(ConfigError("could not create TLS context: " + OpenSslReason()));
  SSL_CTX_set_min_proto_version(c->ctx_, TLS1_2_VERSION);
  // Lets a blocking read go on by itself after a handshake record that carries no application
  // data, instead of returning with a request to retry.
  SSL_CTX_set_mode(c->ctx_, SSL_MODE_AUTO_RETRY);

  if (!settings.ca_file.empty()) {
    auto pem = ReadFile("certificate authority file", settings.ca_file);
    if (!pem) return std::unexpected(pem.error());
    BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    // The given roots replace the system's: a store of only these.
    X509_STORE* store = X509_STORE_new();
    int count = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      // The store holds its own reference to an added certificate, so the one returned by the PEM
      // reader is released here.
      X509_free(cert);
      ++count;
    }
    ERR_clear_error();
    // The context now owns the store and frees it. Doing this before the count check means that
    // the error return below leaks nothing.
    SSL_CTX_set_cert_store(c->ctx_, store);
    if (count == 0 && !settings.allow_empty_ca) {
      return Fail(ConfigError("no valid certificates found in certificate authority file " +
                              Quote(settings.ca_file)));
    }
  } else if (SSL_CTX_set_default_verify_paths(c->ctx_) != 1) {
    return Fail(ConfigError("could not load the system's trusted certificates: " + OpenSslReason()));
  }

  // One file name alone is enough to enter, so that a certificate without a key, or the reverse,
  // is reported by LoadClientPair and not ignored.
  if (!settings.cert_file.empty() || !settings.key_file.empty()) {
    auto pair = LoadClientPair(settings);
    if (!pair) return std::unexpected(pair.error());
    if (SSL_CTX_use_certificate(c->ctx_, pair->cert.get()) != 1) {
      return Fail(ConfigError("could not use client certificate " + Quote(settings.cert_file) + ": " +
                              OpenSslReason()));
    }
    // Intermediate certificates after the first go along in the handshake.
    for (X509*& extra : pair->chain) {
      // On success the context owns the certificate, and clearing the entry keeps ClientPair from
      // freeing it again. The leaf and the key are different: the context takes its own references
      // to them.
      if (SSL_CTX_add_extra_chain_cert(c->ctx_, extra) == 1) extra = nullptr;
    }
    if (SSL_CTX_use_PrivateKey(c->ctx_, pair->key.get()) != 1 || SSL_CTX_check_private_key(c->ctx_) != 1) {
      ERR_clear_error();
      return Fail(MismatchError(settings));
    }
  }
  // With SSL_VERIFY_NONE the handshake goes on whatever verification finds.
  SSL_CTX_set_verify(c->ctx_, settings.insecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, KeepFailedLeaf);
  // Shared by all connections of the context and freed along with it. Nothing here sets it back to
  // false, so one request marks the context for the rest of its life.
  SSL_CTX_set_ex_data(c->ctx_, ContextAskedIndex(), new std::atomic<bool>(false));
  SSL_CTX_set_client_cert_cb(c->ctx_, NoteCertificateRequest);
  return c;
}

ClientContext::~ClientContext() {
  // Connections hold their own references to the context, so it and its flag last until the final
  // one is freed.
  if (ctx_) SSL_CTX_free(ctx_);
}

Status ClientContext::PrepareConnection(ssl_st* ssl, std::string_view host) const {
  unsigned char addr[16];
  bool ip = IsIpAddress(host, addr);
  std::string h(host);
  // SNI carries names only; RFC 6066 forbids addresses in it.
  if (!ip && SSL_set_tlsext_host_name(ssl, h.c_str()) != 1) {
    return Fail(Error::Kind("tls: could not set server name " + Quote(host) + ": " + OpenSslReason(),
                            std::string(kHandshakeError)));
  }
  // The server name is sent even when insecure, since a server may need it to choose its
  // certificate; only the name check is skipped.
  if (settings_.insecure) return {};
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  int ok =
      ip ? X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str()) : X509_VERIFY_PARAM_set1_host(param, h.c_str(), 0);
  if (ok != 1) {
    return Fail(Error::Kind("tls: could not set the name to verify " + Quote(host) + ": " + OpenSslReason(),
                            std::string(kHandshakeError)));
  }
  return {};
}

bool ClientCertificateMissing(ssl_st* ssl) { return ssl && SSL_get_ex_data(ssl, AskedIndex()) != nullptr; }

bool ClientCertificateMissing(const ClientContext& context) {
  auto* flag = static_cast<std::atomic<bool>*>(SSL_CTX_get_ex_data(context.native(), ContextAskedIndex()));
  return flag && flag->load();
}

Error ClientCertificateError() {
  return Error::Kind("tls: the server asked for a client certificate, and none was given (--certificates)",
                     std::string(kClientCertificateError));
}

Error HandshakeError(ssl_st* ssl, std::string_view host, std::string_view transport_message) {
  long result = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  std::string detail;
  switch (result) {
    // Also the case for a null ssl. Verification found nothing wrong, so the transport's message
    // is the only explanation left.
    case X509_V_OK:
      return Error::Kind("tls: " + std::string(transport_message), std::string(kHandshakeError));
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      detail = std::string("x509: certificate has expired or is not yet valid: ") +
               X509_verify_cert_error_string(result);
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
      std::string names;
      if (auto* leaf = static_cast<X509*>(SSL_get_ex_data(ssl, LeafIndex()))) names = CertificateNames(leaf);
      if (names.starts_with("certificate is not valid")) {
        detail = "x509: " + names;
      } else {
        detail = "x509: certificate is valid for " + names + ", not " + std::string(host);
      }
      break;
    }
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      detail = "x509: certificate signed by unknown authority";
      break;
    default:
      detail = std::string("x509: ") + X509_verify_cert_error_string(result);
      break;
  }
  // OpenSSL's verify result goes along as the error's number.
  return Error::Kind("tls: failed to verify certificate: " + detail, std::string(kCertificateError),
                     static_cast<int>(result));
}

std::string VersionName(int version) {
  switch (version) {
    case 0x0300:
      return "SSL v3.0";
    case 0x0301:
      return "TLS v1.0";
    case 0x0302:
      return "TLS v1.1";
    case 0x0303:
      return "TLS v1.2";
    case 0x0304:
      return "TLS v1.3";
    default:
      return "UNKNOWN!";
  }
}

// Gives 0 for a null ssl, which VersionName turns into "UNKNOWN!".
int NegotiatedVersion(ssl_st* ssl) { return ssl ? SSL_version(ssl) : 0; }

}  // namespace kivo::tls
