// SPDX-License-Identifier: MIT
#include "resume_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform.h"
#include "printable_text.h"
#include "query_outcome.h"

namespace zarngeo_cli {

bool EarlierRun::Read(const std::string& path, std::string& problem, std::string& note) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path), &std::fclose);
  if (!file) {
    problem = "cannot open the resume file " + path;
    return false;
  }
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::ptrdiff_t length = 0;
  for (long number = 1; (length = ReadLine(&buffer, &capacity, file.get())) >= 0; ++number) {
    std::string text(buffer, static_cast<std::size_t>(length));
    const bool ended = !text.empty() && text.back() == '\n';
    // The tool's own lines end in LF, or CRLF as Windows writes them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    QueryReport earlier;
    const std::string why = ReadJsonLine(text, earlier);
    // Only the last line can lack its line feed: it is where a stopped run
    // stopped writing.
    if (!why.empty() && !ended) {
      note = "the resume file " + path + ", line " + std::to_string(number) +
             ", its last, is cut short: its URL is asked again";
      break;
    }
    if (!why.empty()) {
      std::free(buffer);
      problem = "the resume file " + path;
      problem += ", line " + std::to_string(number) + ", is no --json line of zarngeo-query: ";
      problem += why;
      return false;
    }
    // Keyed as --json prints the URL, so that bytes that are not UTF-8
    // match the U+FFFD the line holds.
    std::string key = JsonString(earlier.url);
    lines_[std::move(key)].push_back(std::move(earlier));
  }
  std::free(buffer);
  if (std::ferror(file.get()) != 0) {
    problem = "cannot read the resume file " + path;
    return false;
  }
  return true;
}

bool EarlierRun::Take(const std::string& url, QueryReport& earlier) {
  const auto found = lines_.find(JsonString(url));
  if (found == lines_.end() || found->second.empty()) return false;
  earlier = std::move(found->second.front());
  found->second.pop_front();
  return true;
}

std::string EarlierRun::Untaken(std::size_t& lines) const {
  // Walks the map in key order, so the URL returned is the first by sorting, not by place in the
  // run, and the count covers that URL alone.
  for (const auto& [url, left] : lines_) {
    if (!left.empty()) {
      lines = left.size();
      return url;
    }
  }
  lines = 0;
  return {};
}

}  // namespace zarngeo_cli
