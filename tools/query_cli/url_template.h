// SPDX-License-Identifier: MIT
// --url TEMPLATE: each row's URL, `{name}` standing for the row's field of
// that column, percent-encoded; `{{` and `}}` for braces.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_URL_TEMPLATE_H
#define ZARNGEO_TOOLS_QUERY_CLI_URL_TEMPLATE_H

#include <cstddef>
#include <string>
#include <vector>

namespace zarngeo_cli {

class UrlTemplate {
 public:
  // Reads `text` against the table's header. False, with `problem` naming
  // what is wrong, for a brace that is neither doubled nor part of a `{name}`,
  // an empty `{}`, or a name that no column of `header` has or that two
  // columns share.
  bool Compile(const std::string& text, const std::vector<std::string>& header,
               std::string& problem);

  // The URL of a row that has a field for each column of the header: each
  // field percent-encoded by libcurl (curl_easy_escape: the unreserved
  // characters of RFC 3986 kept, every other byte as %XX), as its bytes
  // stand. False, with `problem`, when libcurl refuses a field (past its
  // 8 MB input limit, or out of memory).
  bool Expand(const std::vector<std::string>& fields, std::string& url, std::string& problem) const;

 private:
  struct Part {
    std::string text;  // as it stands in the URL, or the column's name
    std::size_t column = kLiteral;
  };
  static constexpr std::size_t kLiteral = static_cast<std::size_t>(-1);

  std::vector<Part> parts_;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_URL_TEMPLATE_H
