// SPDX-License-Identifier: MIT
// ZARNGEO_TEST_ASAN when the test is built with AddressSanitizer (clang's and
// GCC's own ways of saying so), with its allocator's interface: the heap
// still allocated, which its quarantine keeps apart from the resident size.
#ifndef ZARNGEO_TESTS_ADDRESS_SANITIZER_H
#define ZARNGEO_TESTS_ADDRESS_SANITIZER_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARNGEO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZARNGEO_TEST_ASAN)
#define ZARNGEO_TEST_ASAN 1
#endif
#ifdef ZARNGEO_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#endif  // ZARNGEO_TESTS_ADDRESS_SANITIZER_H
