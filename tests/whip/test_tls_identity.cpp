/*
 * Builds a short-lived certificate authority and a server certificate signed by it, and packs them
 * as a server-side SSL_CTX plus a temporary PEM file the client can trust. make_tls_identity()
 * makes both keys first, then the self-signed authority, then the leaf, which needs the
 * authority's name and key. A step that fails its require() aborts the process.
 */
#include "whip/test_tls_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sorvan::test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void require(bool ok) {
  if (!ok) std::abort();  // test set-up cannot go on without its certificates
}

KeyPtr make_key() {
  return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr);
  require(X509_add_ext(cert, ext, -1) == 1);
  // X509_add_ext stores a copy, so the original is freed here.
  X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                  long serial, const std::vector<std::pair<int, std::string>>& extensions) {
  CertPtr cert(X509_new(), &X509_free);
  require(cert != nullptr);
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until a day ahead, which leaves room for a small clock difference.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  // No issuer means self-signed: name, extension context and signing key are then the
  // certificate's own.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The public key must be set by now, since the "hash" identifier is computed from it, and
  // signing comes last because the signature covers the extensions.
  for (const auto& [nid, value] : extensions) add_extension(cert.get(), signer, nid, value.c_str());
  require(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0);
  return cert;
}

}  // namespace

TlsIdentity::~TlsIdentity() {
  // A moved-from identity has an empty path, so the file is removed once, by the last owner.
  if (!ca_file.empty()) unlink(ca_file.c_str());
}

TlsIdentity make_tls_identity(const std::string& subject_alt_name) {
  auto ca_key = make_key();
  auto leaf_key = make_key();
  require(ca_key && leaf_key);
  auto ca = make_cert(ca_key.get(), "Sorvan test authority", nullptr, nullptr, 1,
                      {{NID_basic_constraints, "critical,CA:TRUE"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
  auto leaf = make_cert(leaf_key.get(), "Sorvan test server", ca.get(), ca_key.get(), 2,
                        {{NID_basic_constraints, "CA:FALSE"},
                         {NID_ext_key_usage, "serverAuth"},
                         {NID_subject_alt_name, subject_alt_name}});

  TlsIdentity identity;
  char path[] = "/tmp/sorvan-test-ca-XXXXXX";
  const int fd = mkstemp(path);
  require(fd >= 0);
  FILE* file = fdopen(fd, "w");
  require(file != nullptr && PEM_write_X509(file, ca.get()) == 1);
  fclose(file);
  identity.ca_file = path;

  identity.server_context.reset(SSL_CTX_new(TLS_server_method()));
  require(identity.server_context != nullptr);
  // The context takes its own references to certificate and key, so both may be freed when this
  // function returns.
  require(SSL_CTX_use_certificate(identity.server_context.get(), leaf.get()) == 1);
  require(SSL_CTX_use_PrivateKey(identity.server_context.get(), leaf_key.get()) == 1);
  return identity;
}

}  // namespace sorvan::test
