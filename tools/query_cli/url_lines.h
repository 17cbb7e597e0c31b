// SPDX-License-Identifier: MIT
// The URLs of a list on standard input: one a line, blank lines and # comments
// skipped, white space around each URL dropped.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_URL_LINES_H
#define ZARNGEO_TOOLS_QUERY_CLI_URL_LINES_H

#include <cstdio>
#include <string>

namespace zarngeo_cli {

class UrlLines {
 public:
  explicit UrlLines(std::FILE* from) : from_(from) {}
  ~UrlLines();
  UrlLines(const UrlLines&) = delete;
  UrlLines& operator=(const UrlLines&) = delete;

  // The next URL, its bytes as they came; false at the end of the input or
  // when reading failed.
  bool Next(std::string& url);
  // True when the input ended by a read error rather than at its end.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  std::FILE* from_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_URL_LINES_H
