// SPDX-License-Identifier: MIT
// For tests that run in a network namespace of their own (unshare, as root):
// a new namespace starts with its loopback interface down.
#ifndef ZARNGEO_TESTS_NETWORK_NAMESPACE_H
#define ZARNGEO_TESTS_NETWORK_NAMESPACE_H

namespace zarngeo_test {

// Brings "lo" up in the calling thread's network namespace; false (errno
// set) when it cannot.
bool BringLoopbackUp();

}  // namespace zarngeo_test

#endif  // ZARNGEO_TESTS_NETWORK_NAMESPACE_H
