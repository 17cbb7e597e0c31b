// SPDX-License-Identifier: MIT
// Load and unload hooks of an ELF shared library: the dynamic loader runs the
// constructor at dlopen (or program start) and the destructor at dlclose (or
// exit), serialised by its own lock.
#include "query/module_lifetime.h"

namespace {

__attribute__((constructor)) void ZarnGeoModuleLoaded() { zarngeo::OnModuleLoad(); }

__attribute__((destructor)) void ZarnGeoModuleUnloaded() { zarngeo::OnModuleUnload(); }

}  // namespace

// The constructor has run before any query can.
void zarngeo::EnsureTransferSetUp() noexcept {}
