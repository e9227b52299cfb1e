#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace sorvan::rtc::dtls {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// A fresh self-signed ECDSA P-256 certificate; every peer makes its own.
class Certificate {
 public:
  static std::expected<Certificate, std::string> generate();

  EVP_PKEY* key() const { return key_.get(); }
  X509* x509() const { return x509_.get(); }
  // SHA-256 of the DER encoding: the a=fingerprint value (RFC 8122).
  const std::vector<uint8_t>& fingerprint() const { return fingerprint_; }

 private:
  Certificate(KeyPtr key, X509Ptr x509, std::vector<uint8_t> fingerprint)
      : key_(std::move(key)), x509_(std::move(x509)), fingerprint_(std::move(fingerprint)) {}
  KeyPtr key_;
  X509Ptr x509_;
  std::vector<uint8_t> fingerprint_;
};

std::vector<uint8_t> sha256_fingerprint(X509* certificate);
// The text of OpenSSL's newest queued error (and clears the queue), or fallback.
std::string openssl_error(std::string_view fallback);

}  // namespace sorvan::rtc::dtls
