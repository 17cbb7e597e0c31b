// SPDX-License-Identifier: MIT
// A program that links recorded_options.cpp defines curl_easy_setopt itself
// (and exports it, with ENABLE_EXPORTS, to a library it loads): every option
// set on any handle lands there first and is recorded before it goes on to
// libcurl.
#ifndef ZARNGEO_TESTS_RECORDED_OPTIONS_H
#define ZARNGEO_TESTS_RECORDED_OPTIONS_H

#include <curl/curl.h>

#include <map>

namespace zarngeo_test {

// The options set since the last ForgetOptions, by option: a long option's
// value, 0 for any other.
std::map<CURLoption, long> RecordedOptions();
void ForgetOptions();

}  // namespace zarngeo_test

#endif  // ZARNGEO_TESTS_RECORDED_OPTIONS_H
