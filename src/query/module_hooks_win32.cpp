// SPDX-License-Identifier: MIT
// Set-up of libcurl for the Windows DLL: the first query of the process does
// it, exactly once, and nothing ever tears it down.
//
// DllMain runs under the loader lock, and libcurl's global set-up loads other
// DLLs and starts Winsock, its tear-down calls WSACleanup: Microsoft's
// documentation forbids both there (they can deadlock the host). So the DLL
// has no DllMain of its own. What this costs: each LoadLibrary/FreeLibrary
// cycle that queried leaves libcurl's process-wide state behind (a Winsock
// start-up reference and a few allocations), released when the process ends;
// docs/api.md gives the measured figure.
#include <windows.h>

#include "query/module_lifetime.h"

namespace {

INIT_ONCE g_setUp = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK SetUpTransferLibrary(PINIT_ONCE /*once*/, PVOID /*parameter*/, PVOID* /*context*/) {
  zarngeo::OnModuleLoad();
  return TRUE;  // a failed set-up is not retried: queries then fail with -1
}

}  // namespace

void zarngeo::EnsureTransferSetUp() noexcept {
  InitOnceExecuteOnce(&g_setUp, &SetUpTransferLibrary, nullptr, nullptr);
}
