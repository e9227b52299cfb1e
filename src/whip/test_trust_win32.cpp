/*
 * Checks a server's certificate against an authority read from a PEM file, without consulting a
 * certificate store. read_first_certificate turns the file into an owned certificate context, and
 * check_signed_by_file_authority then tests the server's dates and signature with it. The
 * authority is loaded first, so an unreadable file is reported before anything about the server.
 */
#include "whip/test_trust_win32.h"

#include <fmt/core.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace sorvan::whip {
namespace {

using CertPtr = std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)>;

std::expected<CertPtr, std::string> read_first_certificate(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::unexpected(fmt::format("cannot read the authority file {}", path));
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first call has no output buffer and just reports the decoded byte count, which sizes the
  // buffer for the second call.
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr) ||
      size == 0) {
    return std::unexpected(fmt::format("no certificate in {}", path));
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return std::unexpected(fmt::format("no certificate in {}", path));
  }
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
  if (cert == nullptr) return std::unexpected(fmt::format("no certificate in {}", path));
  // The context holds its own copy of the encoded bytes, so it may outlive `der`; the deleter
  // frees it with the pointer.
  return CertPtr(cert, &CertFreeCertificateContext);
}

}  // namespace

std::expected<void, std::string> check_signed_by_file_authority(PCCERT_CONTEXT server,
                                                                std::string_view ca_file) {
  auto authority = read_first_certificate(ca_file);
  if (!authority) return std::unexpected(authority.error());
  // A null time means now; the result is -1 before the period, 1 after it and 0 inside it.
  if (CertVerifyTimeValidity(nullptr, server->pCertInfo) != 0) {
    return std::unexpected("the server's certificate is outside its validity period");
  }
  const BOOL signed_by = CryptVerifyCertificateSignatureEx(
      0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, const_cast<CERT_CONTEXT*>(server),
      CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT*>((*authority).get()), 0,
      nullptr);
  if (!signed_by) return std::unexpected("the server's certificate is not signed by the authority");
  return {};
}

}  // namespace sorvan::whip
