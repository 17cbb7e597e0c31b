// SPDX-License-Identifier: MIT
#include "query/response_head.h"

namespace zarngeo {

namespace {

// "HTTP/1.1 200 OK", "HTTP/2 200": a new head starts.
bool IsStatusLine(const char* line, std::size_t length) noexcept {
  return length >= 5 && line[0] == 'H' && line[1] == 'T' && line[2] == 'T' && line[3] == 'P' &&
         line[4] == '/';
}

// The status code's first digit is '1': 100 Continue, 103 Early Hints, ...
bool IsInterimStatus(const char* line, std::size_t length) noexcept {
  std::size_t i = 5;
  while (i < length && line[i] != ' ') ++i;
  return i + 1 < length && line[i + 1] == '1';
}

bool IsBlankLine(const char* line, std::size_t length) noexcept {
  return (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
}

}  // namespace

// Runs for every header line of every query: a few compares, no allocation.
// Trailers of a chunked body come after the final head and change nothing.
std::size_t OnHeaderLine(char* line, std::size_t size, std::size_t count, void* head) noexcept {
  const std::size_t length = size * count;
  auto& state = *static_cast<ResponseHead*>(head);
  if (IsStatusLine(line, length)) {
    state.finalHeadEnded = false;
    state.interim = IsInterimStatus(line, length);
  } else if (IsBlankLine(line, length) && !state.interim) {
    state.finalHeadEnded = true;
  }
  return length;
}

}  // namespace zarngeo
