// SPDX-License-Identifier: MIT
// Watches the head of an HTTP response as libcurl hands it over, one complete
// header line at a time, so a reply cut off inside its head is seen as the
// failed transfer it is: libcurl itself reports success when the server
// closes after the status line but before the blank line that ends the head.
#ifndef ZARNGEO_SRC_QUERY_RESPONSE_HEAD_H
#define ZARNGEO_SRC_QUERY_RESPONSE_HEAD_H

#include <cstddef>

namespace zarngeo {

struct ResponseHead {
  // The head of the final (non-1xx) response ended with its blank line.
  bool finalHeadEnded = false;
  // The head being read belongs to an interim 1xx response.
  bool interim = false;
};

// CURLOPT_HEADERFUNCTION: `line` is one header line, the status line first
// and the blank line last; `head` is the ResponseHead of the transfer.
std::size_t OnHeaderLine(char* line, std::size_t size, std::size_t count, void* head) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_RESPONSE_HEAD_H
