// SPDX-License-Identifier: MIT
// zarngeo-query --table's CSV reader over a text held in memory, handed to
// it `piece` bytes at a time: pieces of every size must give the same
// records, since the reader's refills cut the text anywhere.
#ifndef ZARNGEO_TESTS_CSV_IN_PIECES_H
#define ZARNGEO_TESTS_CSV_IN_PIECES_H

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "csv_reader.h"

namespace zarngeo_test {

// Every record of `text`; whether it began with a byte-order mark in
// `byteOrderMark` when given.
inline std::vector<zarngeo_cli::CsvRecord> CsvRecordsInPieces(std::string_view text,
                                                              char delimiter = ',',
                                                              std::size_t piece = 4096,
                                                              bool* byteOrderMark = nullptr) {
  std::size_t given = 0;
  zarngeo_cli::CsvReader reader(
      [&](char* buffer, std::size_t size) -> std::ptrdiff_t {
        const std::size_t n = std::min({size, piece, text.size() - given});
        std::copy_n(text.data() + given, n, buffer);
        given += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      delimiter);
  std::vector<zarngeo_cli::CsvRecord> records;
  zarngeo_cli::CsvRecord record;
  while (reader.Next(record) == zarngeo_cli::CsvReader::Result::kRecord) records.push_back(record);
  if (byteOrderMark != nullptr) *byteOrderMark = reader.byteOrderMark();
  return records;
}

}  // namespace zarngeo_test

#endif  // ZARNGEO_TESTS_CSV_IN_PIECES_H
