#include "rtc/dtls/transport.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <string>

namespace sorvan::rtc::dtls {
namespace {

constexpr std::string_view kExporterLabel = "EXTRACTOR-dtls_srtp";

// OpenSSL's retransmission schedule for our flights: from 400 ms, doubling, at most 6 s.
unsigned int next_retransmission_us(SSL*, unsigned int previous_us) {
  if (previous_us == 0) return 400'000;
  return std::min(previous_us * 2, 6'000'000u);
}

std::string srtp_profile_list(const std::vector<SrtpProfile>& profiles) {
  std::string list;
  for (SrtpProfile p : profiles) {
    if (!list.empty()) list += ':';
    list += profile_name(p);
  }
  return list;
}

// The cookie of a ClientHello whose first fragment opens a datagram (RFC 6347 §4.2.1).
// Browsers fragment theirs (large key shares): the cookie sits near the start of the first
// fragment; later fragments carry none and are not judged (is_client_hello false). A first
// fragment cut before its cookie gives an empty optional: it is refused.
struct HelloCookie {
  bool is_client_hello = false;
  std::optional<std::span<const uint8_t>> cookie;
};

HelloCookie client_hello_cookie(std::span<const uint8_t> d) {
  constexpr size_t kRecordHeader = 13;
  constexpr size_t kHandshakeHeader = 12;
  if (d.size() < kRecordHeader + kHandshakeHeader || d[0] != 22 || d[kRecordHeader] != 1) {
    return {};
  }
  HelloCookie out{true, std::nullopt};
  const auto u24 = [&](size_t at) {
    return (size_t{d[at]} << 16) | (size_t{d[at + 1]} << 8) | d[at + 2];
  };
  const size_t record_length = (size_t{d[11]} << 8) | d[12];
  const size_t length = u24(kRecordHeader + 1);
  const size_t offset = u24(kRecordHeader + 6);
  const size_t fragment = u24(kRecordHeader + 9);
  if (offset != 0) return {};
  if (fragment > length || record_length < kHandshakeHeader + fragment ||
      d.size() < kRecordHeader + record_length) {
    return out;
  }
  const auto body = d.subspan(kRecordHeader + kHandshakeHeader, fragment);
  size_t at = 2 + 32;  // client_version, random
  if (body.size() < at + 1) return out;
  at += 1 + body[at];  // session_id
  if (body.size() < at + 1 || body.size() < at + 1 + body[at]) return out;
  out.cookie = body.subspan(at + 1, body[at]);
  return out;
}

}  // namespace

Transport::Transport(SslCtxPtr context, SslPtr ssl, BioMethodPtr method, Role role,
                     std::vector<uint8_t> remote_fingerprint)
    : context_(std::move(context)),
      ssl_(std::move(ssl)),
      method_(std::move(method)),
      role_(role),
      remote_fingerprint_(std::move(remote_fingerprint)) {}

std::expected<std::unique_ptr<Transport>, std::string> Transport::create(
    const Certificate& certificate, Role role, std::vector<uint8_t> remote_fingerprint,
    TransportConfig config) {
  SslCtxPtr context(SSL_CTX_new(DTLS_method()), &SSL_CTX_free);
  if (!context) return std::unexpected(openssl_error("SSL_CTX_new failed"));
  SSL_CTX_set_min_proto_version(context.get(), DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context.get(), DTLS1_2_VERSION);
  if (SSL_CTX_use_certificate(context.get(), certificate.x509()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), certificate.key()) != 1) {
    return std::unexpected(openssl_error("loading our certificate failed"));
  }
  SSL_CTX_set_cipher_list(context.get(),
                          "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-SHA");
  // Note the inverted convention: 0 is success.
  if (SSL_CTX_set_tlsext_use_srtp(context.get(), srtp_profile_list(config.profiles).c_str()) != 0) {
    return std::unexpected(openssl_error("enabling use_srtp failed"));
  }
  // Both sides must show a certificate; whether it is the right one is decided by fingerprint.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_read_ahead(context.get(), 1);

  BioMethodPtr method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sorvan datagrams"),
                      &BIO_meth_free);
  if (!method) return std::unexpected(openssl_error("BIO_meth_new failed"));
  BIO_meth_set_write(method.get(), &Transport::bio_write);
  BIO_meth_set_ctrl(method.get(), &Transport::bio_ctrl);
  BIO_meth_set_create(method.get(), [](BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  });

  SslPtr ssl(SSL_new(context.get()), &SSL_free);
  if (!ssl) return std::unexpected(openssl_error("SSL_new failed"));
  BIO* input = BIO_new(BIO_s_mem());
  BIO* output = BIO_new(method.get());
  if (!input || !output) {
    BIO_free(input);
    BIO_free(output);
    return std::unexpected(openssl_error("BIO_new failed"));
  }
  BIO_set_mem_eof_return(input, -1);
  SSL_set_bio(ssl.get(), input, output);
  SSL_set_options(ssl.get(), SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(ssl.get(), static_cast<long>(config.mtu));
  DTLS_set_link_mtu(ssl.get(), static_cast<long>(config.mtu));
  DTLS_set_timer_cb(ssl.get(), &next_retransmission_us);
  if (role == Role::client) {
    SSL_set_connect_state(ssl.get());
  } else {
    // A spoofed source gets only a HelloVerifyRequest, never our certificate flight.
    SSL_set_options(ssl.get(), SSL_OP_COOKIE_EXCHANGE);
    SSL_CTX_set_cookie_generate_cb(context.get(), &Transport::generate_cookie);
    SSL_CTX_set_cookie_verify_cb(context.get(), &Transport::verify_cookie);
    SSL_set_accept_state(ssl.get());
  }

  std::unique_ptr<Transport> transport(new Transport(
      std::move(context), std::move(ssl), std::move(method), role, std::move(remote_fingerprint)));
  transport->input_ = input;
  if (RAND_bytes(transport->cookie_secret_.data(),
                 static_cast<int>(transport->cookie_secret_.size())) != 1) {
    return std::unexpected(openssl_error("no random bytes for the DTLS cookie"));
  }
  BIO_set_data(output, transport.get());
  SSL_set_app_data(transport->ssl_.get(), transport.get());
  SSL_CTX_set_cert_verify_callback(transport->context_.get(), &Transport::verify_certificate,
                                   transport.get());
  return transport;
}

int Transport::verify_certificate(X509_STORE_CTX* store, void* argument) {
  auto* self = static_cast<Transport*>(argument);
  X509* peer = X509_STORE_CTX_get0_cert(store);
  if (peer && !self->remote_fingerprint_.empty() &&
      sha256_fingerprint(peer) == self->remote_fingerprint_) {
    return 1;
  }
  self->fingerprint_mismatch_ = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

std::array<unsigned char, 32> Transport::cookie_for(std::string_view source) const {
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), cookie_secret_.data(), static_cast<int>(cookie_secret_.size()),
       reinterpret_cast<const unsigned char*>(source.data()), source.size(), out.data(), &length);
  return out;
}

int Transport::generate_cookie(SSL* ssl, unsigned char* cookie, unsigned int* length) {
  const auto* self = static_cast<const Transport*>(SSL_get_app_data(ssl));
  if (!self) return 0;
  const auto value = self->cookie_for(self->source_);
  std::copy(value.begin(), value.end(), cookie);
  *length = static_cast<unsigned int>(value.size());
  return 1;
}

int Transport::verify_cookie(SSL* ssl, const unsigned char* cookie, unsigned int length) {
  const auto* self = static_cast<const Transport*>(SSL_get_app_data(ssl));
  if (!self) return 0;
  const auto value = self->cookie_for(self->source_);
  return length == value.size() && CRYPTO_memcmp(cookie, value.data(), value.size()) == 0 ? 1 : 0;
}

int Transport::bio_write(BIO* bio, const char* data, int length) {
  auto* self = static_cast<Transport*>(BIO_get_data(bio));
  if (!self || length < 0) return -1;
  // One write is one record flight element: keep it one datagram.
  self->outgoing_.emplace_back(reinterpret_cast<const uint8_t*>(data),
                               reinterpret_cast<const uint8_t*>(data) + length);
  return length;
}

long Transport::bio_ctrl(BIO*, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
      return 0;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
      return 0;
    default:
      return 0;
  }
}

void Transport::start(base::Instant now) {
  if (started_) return;
  started_ = true;
  drive(now);
}

void Transport::fail(std::string reason) {
  if (closed_) return;
  closed_ = true;
  failure_ = std::move(reason);
  timeout_.reset();
}

void Transport::export_keys() {
  const SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl_.get());
  const auto profile = selected ? profile_from_id(selected->id) : std::nullopt;
  if (!profile) {
    fail("the peer chose no SRTP protection profile we offered");
    return;
  }
  const SrtpKeySizes sizes = key_sizes(*profile);
  std::vector<uint8_t> material(2 * (sizes.key + sizes.salt));
  if (SSL_export_keying_material(ssl_.get(), material.data(), material.size(),
                                 kExporterLabel.data(), kExporterLabel.size(), nullptr, 0,
                                 0) != 1) {
    fail(openssl_error("exporting the SRTP keys failed"));
    return;
  }
  // RFC 5764 §4.2: client key | server key | client salt | server salt.
  const auto key_salt = [&](bool client) {
    std::vector<uint8_t> out;
    const size_t key_at = client ? 0 : sizes.key;
    const size_t salt_at = 2 * sizes.key + (client ? 0 : sizes.salt);
    out.insert(out.end(), material.begin() + key_at, material.begin() + key_at + sizes.key);
    out.insert(out.end(), material.begin() + salt_at, material.begin() + salt_at + sizes.salt);
    return out;
  };
  const bool we_are_client = role_ == Role::client;
  keys_ = KeyingMaterial{*profile, key_salt(we_are_client), key_salt(!we_are_client)};
  OPENSSL_cleanse(material.data(), material.size());
}

void Transport::drive(base::Instant now) {
  if (closed_ || !started_) return;
  if (!connected_) {
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
      connected_ = true;
      export_keys();
    } else {
      const int error = SSL_get_error(ssl_.get(), result);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        fail(fingerprint_mismatch_
                 ? std::string("the peer's certificate does not match the answer's fingerprint")
                 : openssl_error("the DTLS handshake failed"));
        return;
      }
    }
  }
  if (connected_) {
    // No application data is expected; reading processes alerts and close_notify.
    std::array<uint8_t, 2048> sink{};
    while (true) {
      const int n = SSL_read(ssl_.get(), sink.data(), static_cast<int>(sink.size()));
      if (n > 0) continue;
      const int error = SSL_get_error(ssl_.get(), n);
      if (error == SSL_ERROR_ZERO_RETURN) {
        fail("the peer closed the DTLS connection");
      } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        fail(openssl_error("DTLS read failed"));
      }
      break;
    }
  }
  update_timer(now);
}

void Transport::update_timer(base::Instant now) {
  timeval remaining{};
  if (!closed_ && DTLSv1_get_timeout(ssl_.get(), &remaining) == 1) {
    timeout_ =
        now + std::chrono::seconds(remaining.tv_sec) + std::chrono::microseconds(remaining.tv_usec);
  } else {
    timeout_.reset();
  }
}

void Transport::handle_datagram(base::Instant now, std::span<const uint8_t> datagram,
                                std::string_view source) {
  if (closed_ || datagram.empty()) return;
  if (!started_) {
    if (role_ == Role::client) return;
    started_ = true;  // the server starts with the first ClientHello
  }
  source_ = std::string(source);
  if (role_ == Role::server && !connected_) {
    // OpenSSL ends the handshake on a wrong cookie; a forged ClientHello must not do that.
    const HelloCookie hello = client_hello_cookie(datagram);
    if (hello.is_client_hello) {
      if (!hello.cookie) return;
      const auto expected = cookie_for(source_);
      if (!hello.cookie->empty() &&
          (hello.cookie->size() != expected.size() ||
           CRYPTO_memcmp(hello.cookie->data(), expected.data(), expected.size()) != 0)) {
        return;
      }
    }
  }
  BIO_write(input_, datagram.data(), static_cast<int>(datagram.size()));
  drive(now);
}

void Transport::handle_timeout(base::Instant now) {
  if (closed_ || !timeout_ || now < *timeout_) return;
  // OpenSSL keeps its own clock; it retransmits only when that clock agrees.
  if (DTLSv1_handle_timeout(ssl_.get()) < 0) {
    fail(openssl_error("the DTLS handshake timed out"));
    return;
  }
  update_timer(now);
}

void Transport::close() {
  if (close_sent_ || !connected_ || closed_) return;
  close_sent_ = true;
  SSL_shutdown(ssl_.get());
  closed_ = true;
  failure_ = "closed";
  timeout_.reset();
}

std::optional<std::vector<uint8_t>> Transport::poll_datagram() {
  if (outgoing_.empty()) return std::nullopt;
  auto out = std::move(outgoing_.front());
  outgoing_.pop_front();
  return out;
}

std::optional<base::Instant> Transport::next_timeout() const {
  return timeout_;
}

}  // namespace sorvan::rtc::dtls
