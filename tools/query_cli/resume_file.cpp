// SPDX-License-Identifier: MIT
#include "resume_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "platform.h"
#include "printable_text.h"

namespace zarngeo_cli {
namespace {

// Reads the output of an earlier run back into memory, keyed by URL, and hands its lines out again
// one at a time. Read passes each line that is not empty to Judge, which parses it, finds its
// outcome by name and lets Open settle whether it is to be queried again; accepted lines queue up
// in lines_ under their URL. Take removes from the front of those queues and Untaken reports what
// is left, so Read has to come first and Untaken tells something only after the last Take.
constexpr Outcome kOutcomes[] = {Outcome::kPosition,       Outcome::kNoCoordinates,
                                 Outcome::kUnusableReply,  Outcome::kServiceError,
                                 Outcome::kTransferFailed, Outcome::kTimedOut,
                                 Outcome::kInterrupted};

bool OutcomeNamed(const std::string& name, Outcome& outcome) {
  // A name is matched only against kOutcomes, so an outcome left out of that array would make Read
  // reject the lines that carry it.
  for (const Outcome known : kOutcomes) {
    if (name == OutcomeName(known)) {
      outcome = known;
      return true;
    }
  }
  return false;
}

// Needs line.outcome already set. Members that are missing or of another type count as no reason
// to ask again, so such a line stays closed.
bool Open(const EarlierLine& line, const rapidjson::Document& object,
          const std::vector<std::int32_t>& retryCodes) {
  switch (line.outcome) {
    case Outcome::kTransferFailed:
    case Outcome::kTimedOut:
    case Outcome::kInterrupted:
      return true;
    default:
      break;
  }
  // The HTTP status is looked at whatever the remaining outcome is: a kServiceError line with
  // httpStatus 503 is open even when retryCodes is empty.
  const auto transfer = object.FindMember("transfer");
  if (transfer != object.MemberEnd() && transfer->value.IsObject()) {
    const auto status = transfer->value.FindMember("httpStatus");
    if (status != transfer->value.MemberEnd() && status->value.IsInt()) {
      const int http = status->value.GetInt();
      if (http == 429 || http == 502 || http == 503 || http == 504) return true;
    }
  }
  const auto status = object.FindMember("status");
  return line.outcome == Outcome::kServiceError && status != object.MemberEnd() &&
         status->value.IsInt() &&
         std::find(retryCodes.begin(), retryCodes.end(), status->value.GetInt()) !=
             retryCodes.end();
}

// Why `text` is not a --json line of this tool; empty when it is one.
std::string Judge(const std::string& text, const std::vector<std::int32_t>& retryCodes,
                  std::string& url, EarlierLine& line) {
  rapidjson::Document object;
  object.Parse(text.data(), text.size());
  if (object.HasParseError()) {
    return std::string("not JSON (") + rapidjson::GetParseError_En(object.GetParseError()) +
           " at byte " + std::to_string(object.GetErrorOffset()) + ")";
  }
  if (!object.IsObject()) return "not a JSON object";
  const auto urlMember = object.FindMember("url");
  if (urlMember == object.MemberEnd() || !urlMember->value.IsString()) {
    return "no \"url\" string";
  }
  const auto outcome = object.FindMember("outcome");
  // The name is built with its length, so one holding an escaped null character is compared whole.
  // OutcomeNamed comes last in the condition because it needs a member known to be a string.
  if (outcome == object.MemberEnd() || !outcome->value.IsString() ||
      !OutcomeNamed(std::string(outcome->value.GetString(), outcome->value.GetStringLength()),
                    line.outcome)) {
    return "no \"outcome\" of zarngeo-query --json";
  }
  // The key takes the same JsonString form that Take looks up; if the two differed, no earlier
  // line would be found.
  url = JsonString({urlMember->value.GetString(), urlMember->value.GetStringLength()});
  line.text = text;
  // Comes after OutcomeNamed has filled line.outcome, which Open reads first.
  line.open = Open(line, object, retryCodes);
  return {};
}

}  // namespace

bool EarlierRun::Read(const std::string& path, const std::vector<std::int32_t>& retryCodes,
                      std::string& problem) {
  // The file closes itself on every return below, but the line buffer is a plain pointer and has
  // to be freed by hand on each way out of the loop.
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
    // The tool's own lines end in LF, or CRLF as Windows writes them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    std::string url;
    EarlierLine line;
    const std::string why = Judge(text, retryCodes, url, line);
    if (!why.empty()) {
      std::free(buffer);
      problem = "the resume file " + path + ", line " + std::to_string(number) +
                ", is no --json line of zarngeo-query: " + why;
      return false;
    }
    // Lines accepted before a bad one stay in lines_ when Read returns false.
    lines_[url].push_back(std::move(line));
  }
  std::free(buffer);
  // A negative length ends the loop at the end of the file and on a read error alike; ferror tells
  // them apart.
  if (std::ferror(file.get()) != 0) {
    problem = "cannot read the resume file " + path;
    return false;
  }
  return true;
}

// A URL with two earlier lines gets them in order from two calls, and a third returns false with
// `line` untouched. The emptied queue stays in the map, hence the test for both a missing and an
// empty one.
bool EarlierRun::Take(const std::string& url, EarlierLine& line) {
  const auto found = lines_.find(JsonString(url));
  if (found == lines_.end() || found->second.empty()) return false;
  line = std::move(found->second.front());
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
