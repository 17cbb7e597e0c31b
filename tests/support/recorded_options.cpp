// SPDX-License-Identifier: MIT
#define CURL_DISABLE_TYPECHECK
#include "recorded_options.h"

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

std::mutex g_mutex;
std::map<CURLoption, long> g_options;

}  // namespace

extern "C" __attribute__((visibility("default"))) CURLcode curl_easy_setopt(CURL* handle,
                                                                            CURLoption option,
                                                                            ...) {
  using SetOption = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto real = reinterpret_cast<SetOption>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
  if (real == nullptr) return CURLE_FAILED_INIT;
  std::va_list arguments;
  // libcurl declares the option, an enum, as the last named parameter; its
  // values are int-sized, so the promotion clang warns of changes nothing.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(arguments, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  long value = 0;
  CURLcode code = CURLE_OK;
  // clang's analyzer loses the va_start above (an enum as the last named
  // parameter), and takes the branches, which read different types from the
  // arguments, for the same.
  // NOLINTBEGIN(clang-analyzer-valist.Uninitialized,bugprone-branch-clone)
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    value = va_arg(arguments, long);
    code = real(handle, option, value);
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(handle, option, va_arg(arguments, void*));  // data and function pointers
  } else {
    code = real(handle, option, va_arg(arguments, curl_off_t));
  }
  // NOLINTEND(clang-analyzer-valist.Uninitialized,bugprone-branch-clone)
  va_end(arguments);
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_options[option] = value;
  return code;
}

namespace zarngeo_test {

std::map<CURLoption, long> RecordedOptions() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  return g_options;
}

void ForgetOptions() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_options.clear();
}

}  // namespace zarngeo_test
