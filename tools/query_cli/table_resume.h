// SPDX-License-Identifier: MIT
// --resume FILE with --table: FILE is an earlier output table of the same
// table. Each row whose earlier outcome asking again would not change is
// written again as it stood; the others are queried.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_TABLE_RESUME_H
#define ZARNGEO_TOOLS_QUERY_CLI_TABLE_RESUME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv_reader.h"

namespace zarngeo_cli {

class EarlierTable {
 public:
  // Reads `path`, written with `delimiter`; false, with `problem`, when it
  // cannot be read.
  bool Read(const std::string& path, char delimiter, std::string& problem);

  // Whether its header is the table's with `names` appended.
  bool FitsHeader(const std::vector<std::string>& header, const std::vector<std::string>& names,
                  std::string& problem);

  enum class Match {
    kKept,      // final: `kept` holds the earlier row's bytes and line end
    kAskAgain,  // queried again (or, for a bad row, found bad again)
    kMismatch,  // not the output of this row: `problem` says where
  };
  // The earlier output of the table's next row `row`.
  Match Take(const CsvRecord& row, const std::vector<std::int32_t>& retryCodes, std::string& kept,
             std::string& outcome, std::string& problem);

  // False, with `problem`, when the earlier table has rows past the table's.
  bool AllTaken(std::string& problem) const;

 private:
  std::string path_;
  char delimiter_ = ',';
  std::vector<CsvRecord> records_;
  std::size_t next_ = 1;  // after the header
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_TABLE_RESUME_H
