#include "rtc/dtls/certificate.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

namespace sorvan::rtc::dtls {

std::string openssl_error(std::string_view fallback) {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(last, text.data(), text.size());
  return std::string(fallback) + ": " + text.data();
}

std::vector<uint8_t> sha256_fingerprint(X509* certificate) {
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
  digest.resize(length);
  return digest;
}

std::expected<Certificate, std::string> Certificate::generate() {
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) return std::unexpected(openssl_error("generating the P-256 key failed"));
  X509Ptr x509(X509_new(), &X509_free);
  if (!x509) return std::unexpected(openssl_error("X509_new failed"));

  std::array<uint8_t, 8> serial{};
  RAND_bytes(serial.data(), static_cast<int>(serial.size()));
  serial[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  ASN1_INTEGER* asn1_serial = number ? BN_to_ASN1_INTEGER(number, nullptr) : nullptr;
  BN_free(number);
  const bool ok = asn1_serial && X509_set_version(x509.get(), 2) == 1 &&
                  X509_set_serialNumber(x509.get(), asn1_serial) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(x509.get()), -24 * 3600) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 30L * 24 * 3600) != nullptr &&
                  X509_set_pubkey(x509.get(), key.get()) == 1;
  ASN1_INTEGER_free(asn1_serial);
  if (!ok) return std::unexpected(openssl_error("filling in the certificate failed"));

  X509_NAME* name = X509_get_subject_name(x509.get());
  static constexpr unsigned char kCommonName[] = "sorvan";
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, kCommonName, -1, -1, 0);
  if (X509_set_issuer_name(x509.get(), name) != 1 ||
      X509_sign(x509.get(), key.get(), EVP_sha256()) <= 0) {
    return std::unexpected(openssl_error("signing the certificate failed"));
  }
  auto fingerprint = sha256_fingerprint(x509.get());
  if (fingerprint.empty()) return std::unexpected("hashing the certificate failed");
  return Certificate(std::move(key), std::move(x509), std::move(fingerprint));
}

}  // namespace sorvan::rtc::dtls
