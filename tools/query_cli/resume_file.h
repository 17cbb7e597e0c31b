// SPDX-License-Identifier: MIT
// --resume FILE: the --json lines of an earlier run over the same list. A
// line with an outcome that asking again would not change stands for its
// URL and is written again as it was; the rest of the list is queried.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_RESUME_FILE_H
#define ZARNGEO_TOOLS_QUERY_CLI_RESUME_FILE_H

#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "query_record.h"

namespace zarngeo_cli {

class EarlierRun {
 public:
  // Reads `path`, each line into a record; false, with `problem` saying
  // where and why, when it cannot be read or holds a line that is not a
  // --json line of this tool. A last line cut short (no line feed, and not
  // a whole line: the earlier run was stopped while it wrote it) counts as
  // missing, so its URL is asked again; `note` then says so.
  bool Read(const std::string& path, std::string& problem, std::string& note);

  // The earlier line of the next occurrence of `url` in the list, taken from
  // the run, read back into its record; false when the run has none left.
  bool Take(const std::string& url, QueryReport& earlier);

  // A URL with lines that no Take took (shown as --json shows it), and how
  // many; empty when every line of the run was taken.
  std::string Untaken(std::size_t& lines) const;

 private:
  // By the URL as --json prints it, each URL's lines in the run's order.
  std::map<std::string, std::deque<QueryReport>> lines_;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_RESUME_FILE_H
