// SPDX-License-Identifier: MIT
// Linked into the probe copy of the DLL with --wrap: libcurl's global set-up
// and tear-down are reported to the host program before they run. The host
// exports the hooks itself and they are found on the process's main module,
// so the counts live in the host and outlast FreeLibrary.
#include <curl/curl.h>
#include <windows.h>

#include <cstring>

extern "C" CURLcode __real_curl_global_init(long flags);
extern "C" void __real_curl_global_cleanup();

namespace {

template <typename Function>
Function HostHook(const char* name) {
  const FARPROC symbol = GetProcAddress(GetModuleHandleW(nullptr), name);
  Function hook = nullptr;
  std::memcpy(&hook, &symbol, sizeof hook);
  return hook;
}

}  // namespace

extern "C" CURLcode __wrap_curl_global_init(long flags) {
  if (const auto hook = HostHook<void (*)(long)>("ZarnGeoProbeGlobalInit")) hook(flags);
  return __real_curl_global_init(flags);
}

extern "C" void __wrap_curl_global_cleanup() {
  if (const auto hook = HostHook<void (*)()>("ZarnGeoProbeGlobalCleanup")) hook();
  __real_curl_global_cleanup();
}
