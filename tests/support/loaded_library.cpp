// SPDX-License-Identifier: MIT
#include "loaded_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace zarngeo_test {

QueryFunction LoadedQuery() {
  static const QueryFunction query = [] {
    // The handle is never passed to dlclose, so the cached pointer stays valid until the process
    // ends.
    void* library = dlopen(ZARNGEO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    void* symbol = library ? dlsym(library, "ZarnGeoQuery") : nullptr;
    // A failed dlopen also leaves the symbol null, so one check covers both steps.
    if (symbol == nullptr) {
      std::fprintf(stderr, "cannot load ZarnGeoQuery from %s: %s\n", ZARNGEO_LIBRARY_PATH,
                   dlerror());
      std::abort();
    }
    return reinterpret_cast<QueryFunction>(symbol);
  }();
  return query;
}

}  // namespace zarngeo_test
