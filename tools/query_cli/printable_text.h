// SPDX-License-Identifier: MIT
// Any bytes made safe to print: as a JSON string, or as text for a terminal,
// where a control byte of a URL or a reply would otherwise act on the screen.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_PRINTABLE_TEXT_H
#define ZARNGEO_TOOLS_QUERY_CLI_PRINTABLE_TEXT_H

#include <string>
#include <string_view>

namespace zarngeo_cli {

// A JSON string of `text`, whatever its bytes: quotes, backslashes and
// control characters escaped, ill-formed UTF-8 replaced by U+FFFD.
std::string JsonString(std::string_view text);

// `text` for a terminal: control characters (C0, DEL, C1, NUL included)
// written as JSON writes them (\u001b), bytes that are not well-formed UTF-8
// as \xff; everything else as it came.
std::string ReadableText(std::string_view text);

// `text` with the secrets it may carry masked, for a person to read: the
// password of every URL's "user:password@" ("alice:***@") and the value of
// an Authorization or Proxy-Authorization header ("Authorization: ***").
std::string WithoutSecrets(std::string_view text);

// Shortest text that reads back as the same double ("inf" past the range).
std::string FormatDouble(double value);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_PRINTABLE_TEXT_H
