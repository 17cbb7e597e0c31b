// SPDX-License-Identifier: MIT
// libcurl's process-wide set-up, in the platform's load hooks
// (module_hooks_elf.cpp, module_hooks_win32.cpp).
#ifndef ZARNGEO_SRC_QUERY_MODULE_HOOKS_H
#define ZARNGEO_SRC_QUERY_MODULE_HOOKS_H

namespace zarngeo {

// Called by every query before its transfer. Where the loader's hook has
// already set libcurl up this does nothing; where that is not safe at load
// (Windows), the first query of the process does it, once.
void EnsureTransferSetUp() noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_MODULE_HOOKS_H
