// SPDX-License-Identifier: MIT
#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace zarngeo_test {
namespace {

// Key and Certificate own what they hold, so an early return frees everything made so far. The raw
// EVP_PKEY and X509 pointers handed around below are borrowed and must not be freed.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

constexpr long kDay = 24L * 60 * 60;

// Small P-256 keys: quick to make, and every TLS library takes them.
Key NewKey() { return Key(EVP_EC_gen("P-256")); }

struct Validity {
  // Both bounds are offsets from the moment of issue, and negative means the past. The default
  // window opened a day ago, so a certificate is valid as soon as it is made.
  long notBefore = -kDay;  // seconds from now
  long notAfter = 30 * kDay;
};

// The context lets OpenSSL derive values: "hash" is computed from the subject's public key,
// "keyid" is copied from the issuer's subject key identifier. Both must therefore be in place
// before the call. X509_add_ext stores a copy, so the extension is freed here whether or not it
// was added.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key` named `commonName`, signed by `issuerKey` under
// `issuer` (null: self-signed). `altNames` empty makes a CA.
Certificate Issue(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                  const char* altNames, Validity validity = {}) {
  static long serial = 1;
  Certificate certificate(X509_new());
  X509* c = certificate.get();
  X509_NAME* name = X509_get_subject_name(c);
  // Version value 2 means X.509 v3, which extensions need. `name` points into the certificate
  // itself, so the entries added here land in its subject. They must come before
  // X509_set_issuer_name, which copies the name as it stands for a self-signed certificate.
  if (X509_set_version(c, 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(c), serial++) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(c), validity.notBefore) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(c), validity.notAfter) == nullptr ||
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("zarngeo tests"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) != 1 ||
      X509_set_pubkey(c, key) != 1) {
    return nullptr;
  }
  X509* signer = issuer ? issuer : c;
  // Being a CA and being self-signed are separate choices: a null issuer with alternative names
  // gives a self-signed server certificate, not a CA.
  const bool isCa = altNames[0] == '\0';
  const bool extended =
      AddExtension(c, signer, NID_subject_key_identifier, "hash") &&
      (issuer == nullptr || AddExtension(c, signer, NID_authority_key_identifier, "keyid")) &&
      (isCa ? AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                  AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign")
            : AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
                  AddExtension(c, signer, NID_key_usage, "critical,digitalSignature") &&
                  AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
                  AddExtension(c, signer, NID_subject_alt_name, altNames));
  // The signature covers the extensions, so it comes last. X509_sign returns the signature's
  // length, hence the test against 0 rather than for 1.
  if (!extended || X509_sign(c, issuerKey, EVP_sha256()) == 0) return nullptr;
  return certificate;
}

bool WritePem(const std::string& path, const std::vector<X509*>& certificates,
              EVP_PKEY* key = nullptr) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool ok = true;
  // The order of the vector is the order in the file; a server's own certificate has to come
  // first. After one failure nothing more is written.
  for (X509* certificate : certificates) ok = ok && PEM_write_X509(file, certificate) == 1;
  if (key != nullptr) {
    // With no cipher given, the key is written unencrypted and loads without a passphrase.
    ok = ok && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  }
  // Closing comes first so that the file is closed even after a failed write, and so that an error
  // in flushing the buffer counts too.
  return std::fclose(file) == 0 && ok;
}

// A client connecting to an IP address matches it against IP entries, not DNS ones, so both kinds
// are listed.
constexpr const char* kLoopbackNames = "IP:127.0.0.1,DNS:localhost";

}  // namespace

bool MakeTestPki(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  const auto path = [&](const std::string& name) { return folder + "/" + name; };
  const auto writeServer = [&](const char* name, const std::vector<X509*>& chain, EVP_PKEY* key) {
    return WritePem(path(std::string(name) + ".chain.pem"), chain) &&
           WritePem(path(std::string(name) + ".key.pem"), {}, key);
  };

  const Key rootKey = NewKey();
  const Key intermediateKey = NewKey();
  const Key serverKey = NewKey();
  const Key strangerKey = NewKey();
  // Issue does not check its keys, so a failed generation has to stop here.
  if (!rootKey || !intermediateKey || !serverKey || !strangerKey) return false;

  const Certificate root = Issue(rootKey.get(), "zarngeo test root", nullptr, rootKey.get(), "");
  const Certificate intermediate =
      Issue(intermediateKey.get(), "zarngeo test intermediate", root.get(), rootKey.get(), "");
  // Built just like the test root, but never written to root.pem; it leaves here only inside the
  // unknown-ca chain.
  const Certificate stranger =
      Issue(strangerKey.get(), "zarngeo untrusted root", nullptr, strangerKey.get(), "");
  if (!root || !intermediate || !stranger) return false;

  X509* ca = intermediate.get();
  EVP_PKEY* caKey = intermediateKey.get();
  const Certificate good = Issue(serverKey.get(), "127.0.0.1", ca, caKey, kLoopbackNames);
  const Certificate selfSigned =
      Issue(serverKey.get(), "127.0.0.1", nullptr, serverKey.get(), kLoopbackNames);
  const Certificate unknown =
      Issue(serverKey.get(), "127.0.0.1", stranger.get(), strangerKey.get(), kLoopbackNames);
  const Certificate otherName =
      Issue(serverKey.get(), "elsewhere.invalid", ca, caKey, "DNS:elsewhere.invalid");
  // Valid from 30 days ago until yesterday. Its issuers keep the default window, so the dates of
  // the server certificate alone are wrong.
  const Certificate expired =
      Issue(serverKey.get(), "127.0.0.1", ca, caKey, kLoopbackNames, {-30 * kDay, -kDay});
  const Certificate notYetValid =
      Issue(serverKey.get(), "127.0.0.1", ca, caKey, kLoopbackNames, {kDay, 30 * kDay});
  if (!good || !selfSigned || !unknown || !otherName || !expired || !notYetValid) return false;

  int hashOk = 0;
  const unsigned long hash =
      X509_NAME_hash_ex(X509_get_subject_name(root.get()), nullptr, nullptr, &hashOk);
  // Eight hex digits, zero-padded because the link's name needs them all: 0x1a2b3c becomes
  // 001a2b3c. With the newline and the terminator that takes 10 of the 16 bytes.
  char hashText[16];
  (void)std::snprintf(hashText, sizeof hashText, "%08lx\n", hash);
  FILE* hashFile = std::fopen(path("root.hash").c_str(), "w");
  const bool hashWritten = hashFile != nullptr && std::fputs(hashText, hashFile) >= 0;
  // fclose runs before hashWritten is looked at, so a failed write still closes the file.
  if (hashFile == nullptr || std::fclose(hashFile) != 0 || !hashWritten || hashOk != 1) {
    return false;
  }

  EVP_PKEY* key = serverKey.get();
  // All the servers share one key. The good chain leaves out the root, which the client must
  // already hold, and no-intermediate sends the same good certificate without its issuer. The
  // first failure ends the sequence and leaves the files already written.
  return WritePem(path("root.pem"), {root.get()}) &&
         writeServer(kGoodChain, {good.get(), ca}, key) &&
         writeServer(kMissingIntermediate, {good.get()}, key) &&
         writeServer(kSelfSigned, {selfSigned.get()}, key) &&
         writeServer(kUnknownCa, {unknown.get(), stranger.get()}, key) &&
         writeServer(kNameMismatch, {otherName.get(), ca}, key) &&
         writeServer(kExpired, {expired.get(), ca}, key) &&
         writeServer(kNotYetValid, {notYetValid.get(), ca}, key);
}

// With the variable unset this yields a path directly under "/", so tests check the variable
// first.
std::string PkiFile(const std::string& name) {
  const char* folder = std::getenv("ZARNGEO_TEST_PKI");
  return std::string(folder != nullptr ? folder : "") + "/" + name;
}

}  // namespace zarngeo_test
