// Load and unload hooks of the Windows DLL.
//
// DllMain runs under the loader lock, and libcurl's global set-up loads other
// DLLs and starts Winsock: doing it there can deadlock the host at load. So
// DllMain sets nothing up; the first query of the process does, exactly once,
// and the tear-down runs at FreeLibrary only if the set-up ran. At process
// exit other threads may have been stopped inside libcurl, so nothing is torn
// down then: the process's end releases it all.
#include <windows.h>

#include "query/module_lifetime.h"

namespace {

INIT_ONCE g_setUp = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK SetUpTransferLibrary(PINIT_ONCE /*once*/, PVOID /*parameter*/, PVOID* /*context*/) {
  zarngeo::OnModuleLoad();
  return TRUE;  // a failed set-up is not retried: queries then fail with -1
}

bool WasSetUp() noexcept {
  BOOL pending = FALSE;
  return InitOnceBeginInitialize(&g_setUp, INIT_ONCE_CHECK_ONLY, &pending, nullptr) != FALSE &&
         pending == FALSE;
}

}  // namespace

void zarngeo::EnsureTransferSetUp() noexcept {
  InitOnceExecuteOnce(&g_setUp, &SetUpTransferLibrary, nullptr, nullptr);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
  // A null `reserved` at detach means FreeLibrary, anything else process exit.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr && WasSetUp()) {
    zarngeo::OnModuleUnload();
  }
  return TRUE;
}
