// SPDX-License-Identifier: MIT
#include "query/module_lifetime.h"

#include <curl/curl.h>

namespace zarngeo {

void OnModuleLoad() noexcept {
  // A failure is not reported: queries then fail one by one with -1.
  (void)curl_global_init(CURL_GLOBAL_ALL);
}

void OnModuleUnload() noexcept { curl_global_cleanup(); }

}  // namespace zarngeo
