// SPDX-License-Identifier: MIT
// Process-wide set-up and tear-down of the transfer library. On Linux the
// loader's hooks tie them to this library's loading and unloading; the
// Windows DLL sets up on the first query and never tears down, since neither
// is safe inside DllMain.
#ifndef ZARNGEO_SRC_QUERY_MODULE_LIFETIME_H
#define ZARNGEO_SRC_QUERY_MODULE_LIFETIME_H

namespace zarngeo {

void OnModuleLoad() noexcept;
void OnModuleUnload() noexcept;

// Called by every query before its transfer. Where the loader's hook has
// already set the transfer library up, this does nothing; where that is not
// safe at load (Windows), the first query of the process does it, once.
void EnsureTransferSetUp() noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_MODULE_LIFETIME_H
