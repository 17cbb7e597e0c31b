// SPDX-License-Identifier: MIT
#include "url_lines.h"

#include <cstdlib>

#include "platform.h"

namespace zarngeo_cli {
namespace {

// Reads through one buffer that the object owns and each call reuses, copying a trimmed line out
// of it, so a returned URL outlives the next read.
std::string Trimmed(const char* text, std::size_t length) {
  const std::string line(text, length);
  const char* const blanks = " \t\r\n\v\f";
  const std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

}  // namespace

UrlLines::~UrlLines() { std::free(buffer_); }

bool UrlLines::Next(std::string& url) {
  for (;;) {
    const std::ptrdiff_t length = ReadLine(&buffer_, &capacity_, from_);
    if (length < 0) {
      // A negative length means end of input or error; ferror tells which.
      failed_ = std::ferror(from_) != 0;
      return false;
    }
    url = Trimmed(buffer_, static_cast<std::size_t>(length));
    // Tested after trimming, so an indented # also starts a comment.
    if (!url.empty() && url[0] != '#') return true;
  }
}

}  // namespace zarngeo_cli
