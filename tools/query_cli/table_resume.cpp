// SPDX-License-Identifier: MIT
#include "table_resume.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform.h"
#include "printable_text.h"
#include "table_output.h"

namespace zarngeo_cli {
namespace {

// What a retry would also ask again: HTTP 408, 429, 502, 503 or 504, and a
// service code of --retry-code, as the output's status and cause carry them.
bool WorthAskingAgain(const std::string& outcome, const std::string& status,
                      const std::string& cause, const std::vector<std::int32_t>& retryCodes) {
  const auto named = [&retryCodes](const std::string& text) {
    std::int32_t code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() &&
           std::find(retryCodes.begin(), retryCodes.end(), code) != retryCodes.end();
  };
  if (outcome == "service_error") return named(status);
  if (outcome != "unusable_reply") return false;
  for (const char* http : {"HTTP 408", "HTTP 429", "HTTP 502", "HTTP 503", "HTTP 504"}) {
    if (cause.rfind(http, 0) == 0) return true;
  }
  const std::string refused = "refused with infocode ";
  const std::size_t at = cause.find(refused);
  return at != std::string::npos && named(cause.substr(at + refused.size()));
}

}  // namespace

bool EarlierTable::Read(const std::string& path, char delimiter, std::string& problem) {
  path_ = path;
  delimiter_ = delimiter;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path), &std::fclose);
  if (!file) {
    problem = "cannot read the resume file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::FILE* from = file.get();
  CsvReader reader(
      [from](char* buffer, std::size_t size) -> std::ptrdiff_t {
        const std::size_t got = std::fread(buffer, 1, size, from);
        return got > 0 || std::ferror(from) == 0 ? static_cast<std::ptrdiff_t>(got) : -1;
      },
      delimiter);
  CsvRecord record;
  for (;;) {
    const CsvReader::Result result = reader.Next(record);
    if (result == CsvReader::Result::kEnd) return true;
    if (result == CsvReader::Result::kReadError) {
      problem = "cannot read the resume file " + path;
      return false;
    }
    records_.push_back(record);
  }
}

bool EarlierTable::FitsHeader(const std::vector<std::string>& header,
                              const std::vector<std::string>& names, std::string& problem) {
  std::vector<std::string> expected = header;
  expected.insert(expected.end(), names.begin(), names.end());
  if (!records_.empty() && records_[0].fields == expected) return true;
  problem = "the resume file " + path_ +
            " is not an output of this table: its first line is not the table's header with " +
            "the appended columns";
  return false;
}

EarlierTable::Match EarlierTable::Take(const CsvRecord& row,
                                       const std::vector<std::int32_t>& retryCodes,
                                       std::string& kept, std::string& outcome,
                                       std::string& problem) {
  const auto mismatch = [&](std::uint64_t line) {
    problem = "the resume file " + path_ + " is not an output of this table: its line " +
              std::to_string(line) + " is not the output of the table's line " +
              std::to_string(row.line);
    return Match::kMismatch;
  };
  if (next_ == records_.size()) {
    problem = "the resume file " + path_ + " ends before the table's line " +
              std::to_string(row.line) + ": it is not an output of this table";
    return Match::kMismatch;
  }
  const CsvRecord& earlier = records_[next_++];
  if (row.fields.empty()) return earlier.fields.empty() ? Match::kKept : mismatch(earlier.line);
  std::string start = row.bytes;
  if (row.unterminatedQuote) start += '"';
  start += delimiter_;
  const std::size_t n = row.fields.size();
  if (earlier.bytes.compare(0, start.size(), start) != 0 ||
      earlier.fields.size() != n + kAppendedColumns.size()) {
    return mismatch(earlier.line);
  }
  outcome = earlier.fields[n + 1];
  const bool final = outcome == "position" || outcome == "no_coordinates" ||
                     outcome == "service_error" || outcome == "unusable_reply";
  if (!final || WorthAskingAgain(outcome, earlier.fields[n], earlier.fields[n + 6], retryCodes)) {
    return Match::kAskAgain;
  }
  kept = earlier.bytes + earlier.lineEnd;
  return Match::kKept;
}

bool EarlierTable::AllTaken(std::string& problem) const {
  if (next_ >= records_.size()) return true;
  problem = "the resume file " + path_ + " has " + std::to_string(records_.size() - next_) +
            " more rows than the table: it is not an output of this table";
  return false;
}

}  // namespace zarngeo_cli
