// SPDX-License-Identifier: MIT
// The main of every test program that tls/with_test_root.sh runs: asked
// first for the test PKI (--make-test-pki FOLDER), then run as a GoogleTest
// program where the PKI's root is trusted.
#include <gtest/gtest.h>

#include <cstring>

#include "tls/test_pki.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make-test-pki") == 0) {
    return zarngeo_test::MakeTestPki(argv[2]) ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
