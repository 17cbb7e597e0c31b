// SPDX-License-Identifier: MIT
// zarngeo-query's CSV reader over a file, for csv_python_check.py: one line
// a record, its bytes and then each field in hexadecimal, a space between.
#include <cstdio>
#include <string>

#include "csv_reader.h"

namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex = "=";  // so that empty bytes are a word too
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[2]).size() != 1) {
    (void)std::fputs("usage: zarngeo_csv_dump FILE DELIMITER\n", stderr);
    return 64;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 66;
  zarngeo_cli::CsvReader reader(
      [file](char* buffer, std::size_t size) -> std::ptrdiff_t {
        const std::size_t got = std::fread(buffer, 1, size, file);
        return got > 0 || std::feof(file) != 0 ? static_cast<std::ptrdiff_t>(got) : -1;
      },
      argv[2][0]);
  zarngeo_cli::CsvRecord record;
  while (reader.Next(record) == zarngeo_cli::CsvReader::Result::kRecord) {
    std::string line = Hex(record.bytes + record.lineEnd);
    for (const std::string& field : record.fields) line += " " + Hex(field);
    (void)std::printf("%s\n", line.c_str());
  }
  (void)std::printf("bom %d\n", reader.byteOrderMark() ? 1 : 0);
  (void)std::fclose(file);
  return 0;
}
