// SPDX-License-Identifier: MIT
#include "url_lines.h"

#include <stdio.h>  // getline, POSIX

#include <cstdlib>

namespace zarngeo_cli {
namespace {

std::string Trimmed(const char* text, std::size_t length) {
  const std::string line(text, length);
  const char* const blanks = " \t\r\n\v\f";
  const std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

}  // namespace

UrlLines::~UrlLines() { std::free(buffer_); }

// getline(3) rather than an istream: it keeps bytes after a NUL, and a failed
// read (standard input a directory, an I/O error) shows in ferror instead of
// looking like the end of the list.
bool UrlLines::Next(std::string& url) {
  for (;;) {
    const ssize_t length = getline(&buffer_, &capacity_, from_);
    if (length < 0) {
      failed_ = std::ferror(from_) != 0;
      return false;
    }
    url = Trimmed(buffer_, static_cast<std::size_t>(length));
    if (!url.empty() && url[0] != '#') return true;
  }
}

}  // namespace zarngeo_cli
