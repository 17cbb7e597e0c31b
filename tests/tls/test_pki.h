// SPDX-License-Identifier: MIT
// Certificates for the HTTPS tests, made fresh for each run: a test root, an
// intermediate under it and server certificates for 127.0.0.1, good and bad.
#ifndef ZARNGEO_TESTS_TLS_TEST_PKI_H
#define ZARNGEO_TESTS_TLS_TEST_PKI_H

#include <string>

namespace zarngeo_test {

// The servers' certificates: each has NAME.chain.pem (what the server sends:
// the server certificate, then any intermediate) and NAME.key.pem in the
// folder, beside root.pem and root.hash (the test root's subject hash, the
// name of its link in a certificate folder).
inline constexpr const char* kGoodChain = "good";  // server <- intermediate <- root
inline constexpr const char* kMissingIntermediate = "no-intermediate";  // server alone
inline constexpr const char* kSelfSigned = "self-signed";
inline constexpr const char* kUnknownCa = "unknown-ca";        // from a root nobody trusts
inline constexpr const char* kNameMismatch = "name-mismatch";  // for another host name
inline constexpr const char* kExpired = "expired";
inline constexpr const char* kNotYetValid = "not-yet-valid";

// Writes all of them into `folder` (created if need be); false on any failure.
bool MakeTestPki(const std::string& folder);

// `name` in the folder tls/with_test_root.sh made the PKI in, for the program
// it runs (ZARNGEO_TEST_PKI).
std::string PkiFile(const std::string& name);

}  // namespace zarngeo_test

#endif  // ZARNGEO_TESTS_TLS_TEST_PKI_H
