// SPDX-License-Identifier: MIT
// Set-up of libcurl for the Windows DLL: the first query of the process does
// it, exactly once, and nothing ever tears it down.
//
// DllMain runs under the loader lock, and libcurl's global set-up loads other
// DLLs and starts Winsock, its tear-down calls WSACleanup: Microsoft's
// documentation forbids both there (they can deadlock the host). So the DLL
// has no DllMain of its own, and no unload hook. What this costs: each
// LoadLibrary/FreeLibrary cycle that queried leaves libcurl's process-wide
// state behind (a Winsock start-up reference and a few allocations), released
// when the process ends; docs/api.md gives the measured figure.
// libcurl's header brings in winsock2.h, which must come before windows.h.
#include <curl/curl.h>
#include <windows.h>

#include "query/module_hooks.h"

namespace zarngeo {
namespace {

INIT_ONCE g_setUp = INIT_ONCE_STATIC_INIT;

void OnModuleLoad() noexcept {
  // A failure is not reported: queries then fail one by one with -1.
  (void)curl_global_init(CURL_GLOBAL_ALL);
}

BOOL CALLBACK SetUpTransferLibrary(PINIT_ONCE /*once*/, PVOID /*parameter*/, PVOID* /*context*/) {
  OnModuleLoad();
  return TRUE;  // a failed set-up is not retried: queries then fail with -1
}

}  // namespace

// Called by every query before its transfer; the first one of the process
// sets libcurl up, however many threads make it at once.
void EnsureTransferSetUp() noexcept {
  InitOnceExecuteOnce(&g_setUp, &SetUpTransferLibrary, nullptr, nullptr);
}

}  // namespace zarngeo
