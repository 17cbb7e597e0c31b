// Process-wide set-up and tear-down of the transfer library, tied to this
// library's own loading and unloading by the platform's hooks.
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
