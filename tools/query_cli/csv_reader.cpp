// SPDX-License-Identifier: MIT
#include "csv_reader.h"

#include <string_view>

namespace zarngeo_cli {
namespace {

// Bytes asked of the input at a time.
constexpr std::size_t kChunk = std::size_t{64} * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class State {
  kFieldStart,     // before a field's first byte
  kUnquoted,       // inside a field that did not open with a quote
  kQuoted,         // inside a quoted field
  kQuoteInQuoted,  // a quote inside a quoted field: its end, or the first of two
};

}  // namespace

bool CsvReader::Fill() {
  if (ended_) return false;
  chunk_.resize(kChunk);
  const std::ptrdiff_t got = read_(chunk_.data(), chunk_.size());
  if (got > 0) {
    buffer_.append(chunk_.data(), static_cast<std::size_t>(got));
    return true;
  }
  ended_ = true;
  failed_ = got < 0;
  return false;
}

bool CsvReader::Has(std::size_t index) {
  while (index >= buffer_.size()) {
    if (!Fill()) return false;
  }
  return true;
}

void CsvReader::SkipByteOrderMark() {
  started_ = true;
  for (std::size_t i = 0; i < kByteOrderMark.size(); ++i) {
    if (!Has(i) || buffer_[i] != kByteOrderMark[i]) return;
  }
  byteOrderMark_ = true;
  position_ = kByteOrderMark.size();
}

CsvReader::Result CsvReader::Next(CsvRecord& record) {
  if (!started_) SkipByteOrderMark();
  // What earlier records used is dropped now and then, not at each record,
  // so that the bytes kept are moved once per chunk at most.
  if (position_ >= kChunk) {
    buffer_.erase(0, position_);
    bufferOffset_ += position_;
    position_ = 0;
  }
  record.fields.clear();
  record.lineEnd.clear();
  record.unterminatedQuote = false;
  record.offset = bufferOffset_ + position_;
  record.line = line_;

  const std::size_t start = position_;
  std::size_t i = start;
  State state = State::kFieldStart;
  std::string field;
  const auto endField = [&] {
    record.fields.push_back(std::move(field));
    field.clear();
  };
  for (;;) {
    if (!Has(i)) break;
    const char c = buffer_[i];
    // A line end outside quotes ends the record: LF, or CR with LF after it.
    if (state != State::kQuoted &&
        (c == '\n' || (c == '\r' && Has(i + 1) && buffer_[i + 1] == '\n'))) {
      // An empty line has no field at all; otherwise the last field ends here.
      if (state != State::kFieldStart || i != start) endField();
      record.bytes.assign(buffer_, start, i - start);
      record.lineEnd = c == '\n' ? "\n" : "\r\n";
      position_ = i + record.lineEnd.size();
      ++line_;
      return Result::kRecord;
    }
    ++i;
    if (c == '\n') ++line_;  // inside quotes
    switch (state) {
      case State::kFieldStart:
        if (c == '"') {
          state = State::kQuoted;
        } else if (c == delimiter_) {
          endField();
        } else {
          field += c;
          state = State::kUnquoted;
        }
        break;
      case State::kUnquoted:
        if (c == delimiter_) {
          endField();
          state = State::kFieldStart;
        } else {
          field += c;
        }
        break;
      case State::kQuoted:
        if (c == '"') {
          state = State::kQuoteInQuoted;
        } else {
          field += c;
        }
        break;
      case State::kQuoteInQuoted:
        if (c == '"') {
          field += '"';
          state = State::kQuoted;
        } else if (c == delimiter_) {
          endField();
          state = State::kFieldStart;
        } else {
          field += c;
          state = State::kUnquoted;
        }
        break;
    }
  }
  // The input ended (or failed) inside or after this record.
  position_ = i;
  if (failed_) return Result::kReadError;
  if (i == start) return Result::kEnd;
  record.unterminatedQuote = state == State::kQuoted;
  endField();
  record.bytes.assign(buffer_, start, i - start);
  return Result::kRecord;
}

}  // namespace zarngeo_cli
