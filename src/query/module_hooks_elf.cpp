// SPDX-License-Identifier: MIT
// Load and unload hooks of the ELF shared library: the dynamic loader runs the
// constructor at dlopen (or program start) and the destructor at dlclose (or
// exit), serialised by its own lock. They set libcurl up and tear it down for
// the whole process; nothing else happens at either moment.
#include <curl/curl.h>

#include "query/module_hooks.h"

namespace zarngeo {
namespace {

void OnModuleLoad() noexcept {
  // A failure is not reported: queries then fail one by one with -1.
  (void)curl_global_init(CURL_GLOBAL_ALL);
}

void OnModuleUnload() noexcept { curl_global_cleanup(); }

__attribute__((constructor)) void ZarnGeoModuleLoaded() { OnModuleLoad(); }

__attribute__((destructor)) void ZarnGeoModuleUnloaded() { OnModuleUnload(); }

}  // namespace

// Called by every query before its transfer: the constructor has run before
// any query can, so there is nothing left to do.
void EnsureTransferSetUp() noexcept {}

}  // namespace zarngeo
