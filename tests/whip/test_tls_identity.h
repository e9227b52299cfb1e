#pragma once

// A throw-away certificate authority and one server certificate it signed, for https tests
// on loopback.

#include <string>
#include <utility>

#include "whip/http_test_server.h"

namespace sorvan::test {

struct TlsIdentity {
  SslCtxPtr server_context{nullptr, &SSL_CTX_free};
  std::string ca_file;  // PEM of the authority, for the client to trust; removed at the end

  TlsIdentity() = default;
  TlsIdentity(TlsIdentity&& other) noexcept
      : server_context(std::move(other.server_context)),
        ca_file(std::exchange(other.ca_file, {})) {}
  TlsIdentity& operator=(TlsIdentity&&) = delete;
  ~TlsIdentity();
};

// subject_alt_name as OpenSSL writes it, e.g. "IP:127.0.0.1" or "DNS:other.test".
TlsIdentity make_tls_identity(const std::string& subject_alt_name);

}  // namespace sorvan::test
