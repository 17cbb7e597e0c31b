// SPDX-License-Identifier: MIT
#include "url_template.h"

#include <curl/curl.h>

#include <climits>
#include <memory>

#include "printable_text.h"

namespace zarngeo_cli {
namespace {

// Makes each row's URL from the --url template. Compile reads the template once against the header
// into an ordered list of parts, each either literal text or a column's index; Expand walks that
// list for a row, copying literals and percent-encoding fields. Compile must have returned true
// before Expand is used, since a failed Compile can leave the parts read so far. Expand changes no
// member, so one compiled template serves row after row.
std::string Quoted(const std::string& name) { return "\"" + ReadableText(name) + "\""; }

// Where a brace stands in the template, for a person counting from 1.
std::string At(std::size_t index) { return " at character " + std::to_string(index + 1); }

}  // namespace

bool UrlTemplate::Compile(const std::string& text, const std::vector<std::string>& header,
                          std::string& problem) {
  parts_.clear();
  std::string literal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Pairs are taken first, from the left: "{{{city}}}" gives a literal "{", the field of city,
    // then a literal "}".
    const bool doubled = i + 1 < text.size() && text[i + 1] == c;
    if ((c == '{' || c == '}') && doubled) {
      literal += c;
      ++i;
      continue;
    }
    if (c == '}') {
      problem = "--url: a \"}\"" + At(i) + " closes no {name}; write }} for a brace";
      return false;
    }
    if (c != '{') {
      literal += c;
      continue;
    }
    // The name ends at the first "}", so a column with that character in its name cannot be used.
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string::npos) {
      problem = "--url: the \"{\"" + At(i) + " is not closed; write {{ for a brace";
      return false;
    }
    const std::string name = text.substr(i + 1, close - i - 1);
    if (name.empty()) {
      problem = "--url: the {}" + At(i) + " names no column";
      return false;
    }
    std::size_t column = kLiteral;
    // The search goes on after a match to find a second column of the same name. Duplicates that
    // the template does not name do no harm.
    for (std::size_t k = 0; k < header.size(); ++k) {
      if (header[k] != name) continue;
      if (column != kLiteral) {
        problem = "--url names the column " + Quoted(name) + ", which columns " +
                  std::to_string(column + 1) + " and " + std::to_string(k + 1) +
                  " of the header share: it could stand for either";
        return false;
      }
      column = k;
    }
    if (column == kLiteral) {
      problem = "--url names the column " + Quoted(name) + ", which the header does not have";
      return false;
    }
    if (!literal.empty()) parts_.push_back({std::move(literal), kLiteral});
    // A moved-from string has no specified content, so it is emptied before the next literal.
    literal.clear();
    parts_.push_back({name, column});
    i = close;
  }
  if (!literal.empty()) parts_.push_back({std::move(literal), kLiteral});
  return true;
}

bool UrlTemplate::Expand(const std::vector<std::string>& fields, std::string& url,
                         std::string& problem) const {
  url.clear();
  for (const Part& part : parts_) {
    if (part.column == kLiteral) {
      url += part.text;
      continue;
    }
    // Keeps a row shorter than the header from being read past its end.
    if (part.column >= fields.size()) {
      problem = "the row has no field for the column " + Quoted(part.text);
      return false;
    }
    const std::string& field = fields[part.column];
    // libcurl takes the length as an int, and 0 as "up to the first NUL":
    // an empty field needs no call at all.
    if (field.empty()) continue;
    if (field.size() > static_cast<std::size_t>(INT_MAX)) {
      problem = "the field of the column " + Quoted(part.text) + " is too long to encode";
      return false;
    }
    const std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, field.data(), static_cast<int>(field.size())), &curl_free);
    if (!encoded) {
      problem = "libcurl could not encode the field of the column " + Quoted(part.text) + " (" +
                std::to_string(field.size()) + " bytes)";
      return false;
    }
    // A NUL byte in the field has become %00 by now, so appending up to the terminator loses
    // nothing.
    url += encoded.get();
  }
  return true;
}

}  // namespace zarngeo_cli
