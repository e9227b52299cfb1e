#pragma once

#include <openssl/ssl.h>

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "rtc/dtls/certificate.h"
#include "rtc/dtls/srtp_profile.h"

namespace sorvan::rtc::dtls {

enum class Role { client, server };

// SRTP keys of both directions, each key‖salt as libsrtp wants it.
struct KeyingMaterial {
  SrtpProfile profile = SrtpProfile::aes128_cm_sha1_80;
  std::vector<uint8_t> local;   // protects what we send
  std::vector<uint8_t> remote;  // unprotects what we receive
};

struct TransportConfig {
  size_t mtu = 1200;
  // Both by default, the AEAD one preferred.
  std::vector<SrtpProfile> profiles{SrtpProfile::aead_aes_128_gcm, SrtpProfile::aes128_cm_sha1_80};
};

using SslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;
using BioMethodPtr = std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)>;

// DTLS 1.2 with use_srtp on memory BIOs. Datagrams in, datagrams out (each record flight
// element stays its own datagram). The peer's certificate is accepted only when its SHA-256
// fingerprint is the one the answer announced.
class Transport {
 public:
  static std::expected<std::unique_ptr<Transport>, std::string> create(
      const Certificate& certificate, Role role, std::vector<uint8_t> remote_fingerprint,
      TransportConfig config = {});
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The client sends its ClientHello; the server waits for one. Before start a client ignores
  // what arrives, so nothing can make it send first.
  void start(base::Instant now);
  // `source` names where the datagram came from: as server, the cookie of the HelloVerifyRequest
  // is bound to it, so only a ClientHello that echoes a cookie sent to that very source gets
  // our flight.
  void handle_datagram(base::Instant now, std::span<const uint8_t> datagram,
                       std::string_view source = {});
  void handle_timeout(base::Instant now);
  // Sends close_notify once.
  void close();

  std::optional<std::vector<uint8_t>> poll_datagram();
  std::optional<base::Instant> next_timeout() const;

  Role role() const { return role_; }
  bool is_connected() const { return connected_; }
  // A failed handshake, a fingerprint mismatch, a fatal alert or the peer's close_notify.
  bool is_closed() const { return closed_; }
  const std::string& failure() const { return failure_; }
  const std::optional<KeyingMaterial>& keying_material() const { return keys_; }

 private:
  Transport(SslCtxPtr context, SslPtr ssl, BioMethodPtr method, Role role,
            std::vector<uint8_t> remote_fingerprint);
  static int verify_certificate(X509_STORE_CTX* store, void* argument);
  static int generate_cookie(SSL* ssl, unsigned char* cookie, unsigned int* length);
  static int verify_cookie(SSL* ssl, const unsigned char* cookie, unsigned int length);
  std::array<unsigned char, 32> cookie_for(std::string_view source) const;
  static int bio_write(BIO* bio, const char* data, int length);
  static long bio_ctrl(BIO* bio, int command, long number, void* pointer);
  void drive(base::Instant now);
  void update_timer(base::Instant now);
  void fail(std::string reason);
  void export_keys();

  SslCtxPtr context_;
  SslPtr ssl_;
  BioMethodPtr method_;
  BIO* input_ = nullptr;  // owned by ssl_
  Role role_;
  std::vector<uint8_t> remote_fingerprint_;
  std::array<unsigned char, 32> cookie_secret_{};
  std::string source_;  // of the datagram being handled
  bool fingerprint_mismatch_ = false;
  bool started_ = false;
  bool connected_ = false;
  bool closed_ = false;
  bool close_sent_ = false;
  std::string failure_;
  std::optional<KeyingMaterial> keys_;
  std::optional<base::Instant> timeout_;
  std::deque<std::vector<uint8_t>> outgoing_;
};

}  // namespace sorvan::rtc::dtls
