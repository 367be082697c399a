// A server that asks for a client certificate the connection does not have: such a server ends
// the connection once the handshake is through, often before its alert can be read, so that the
// client meets only an end of file. These say why instead.
#pragma once

#include <string_view>

#include "platform/errors/error.h"

struct ssl_st;

namespace kivo::tls {

class ClientContext;

// The kind of ClientCertificateError.
inline constexpr std::string_view kClientCertificateError = "tls.client-certificate";

// Whether the server of ssl asked for a client certificate and the connection had none to give.
bool ClientCertificateMissing(ssl_st* ssl);
// The same for any connection of the context, for a caller that sees a connection's error but not
// the connection.
bool ClientCertificateMissing(const ClientContext& context);
Error ClientCertificateError();

}  // namespace kivo::tls
