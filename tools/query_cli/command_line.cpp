// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "printable_text.h"
#include "retried_query.h"
#include "zarngeo.h"

namespace zarngeo_cli {

// Turns the argument list into a CommandLine and builds the --help text, with a constant table of
// options behind both. ParseCommandLine sorts the arguments into options and operands, finds each
// option's row by its long or short name and passes the value to TakeValue, which checks it by the
// row's kind and range before storing it. Once the arguments are read, it checks which options may
// stand together and what the operands mean. A failure at any of these steps returns a fresh
// CommandLine that carries only the problem text.
const char* const kSynopsis =
    "usage: zarngeo-query [--json] [--max-time S] URL [flat|nested|NUMBER]\n"
    "       zarngeo-query --explain [--json] [--max-time S] URL [flat|nested|NUMBER]\n"
    "       zarngeo-query [--json] [--max-time S] [-j N] [--[no-]progress]\n"
    "                     [--rate N/s] [--retry N] [--retry-code C,...]\n"
    "                     [--retry-delay S] [--resume FILE] [--no-reuse]\n"
    "                     {- | --input FILE} [flat|nested|NUMBER]\n"
    "       zarngeo-query --table FILE --url TEMPLATE [--delimiter C] [--prefix P]\n"
    "                     [--json] [--max-time S] [-j N] [--[no-]progress] [--rate N/s]\n"
    "                     [--retry N] [--retry-code C,...] [--retry-delay S]\n"
    "                     [--resume FILE] [--no-reuse] [flat|nested|NUMBER]\n"
    "       zarngeo-query --version | --help | -h\n";

namespace {

// What an option's value is, and so how it is read.
enum class ValueKind {
  kNone,     // a flag
  kCount,    // digits only, low to high
  kSeconds,  // a decimal number of seconds ("0.5"), low (or above it) to high
  kRate,     // N/s, N/m or N/h
  kCodes,    // C or C,C,...: int32 codes
  kFile,     // a path, not empty
  kText,     // any text, not empty
};

// One option of the tool: how it is spelled, what it takes, and its --help
// text; the parser and --help both read this table, and nothing else.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table of a dozen, in reading order
struct OptionSpec {
  const char* name;      // "--jobs"
  char shortName;        // 'j' for -j, or 0
  // The parser goes by this, not by kind, when it decides whether to take a value, so it must be
  // nullptr exactly for the kNone rows.
  const char* argument;  // "N" in "--jobs N", or nullptr for a flag
  ValueKind kind;
  // The bounds are read for kCount, kSeconds and kRate; rows of the other kinds hold 0 for both
  // and are not compared with them. For kRate they bound N alone, whatever the unit.
  double low;
  double high;
  bool lowExcluded;     // the value must be above low
  // Its role in a message depends on the kind: it is the subject of "must be" for numbers and
  // rates, and what the option "needs" for kText. Rows of those kinds must set it, since TakeValue
  // builds strings from it; a flag can leave it nullptr.
  const char* valueIs;  // "the number of jobs" in "the number of jobs must be 1 to 64"
  // The --help text after the option's heading, line by line; when the
  // heading is short, the text starts on its line.
  const char* help;
  // Sets what the option stands for; `value` has been checked against the
  // kind and range (for kCount and kSeconds, `number` holds it).
  void (*apply)(CommandLine& line, const std::string& value, double number);
};

// The longest --max-time: what a millisecond count of 32 bits holds.
constexpr double kMaxTimeSeconds = 2147483.0;

// The order here is the order of --help and of OptionHeadings. A row's apply may be nullptr only
// for kCodes, because TakeValue stores those codes itself and returns before the call.
const OptionSpec kOptions[] = {
    {"--json", 0, nullptr, ValueKind::kNone, 0, 0, false, nullptr,
     "print each outcome as one JSON object:\n"
     "{\"url\":\"..\",\"status\":0,\"outcome\":\"position\",\n"
     " \"record\":{\"code\":0,\"coordKind\":0,\"latitude\":39.9042,\n"
     "           \"longitude\":116.4074,\"radius\":550}}\n"
     "(\"record\" is null when the transfer failed; bytes of the URL\n"
     "that are not UTF-8 are printed as U+FFFD; \"refusalCode\" is a\n"
     "nested refusal's \"infocode\"; \"transfer\" holds curlCode,\n"
     "curlMessage, httpStatus, proxy and cause; \"attempts\" counts the\n"
     "transfers made, the last one reported)",
     [](CommandLine& line, const std::string&, double) { line.json = true; }},
    {"--explain", 0, nullptr, ValueKind::kNone, 0, 0, false, nullptr,
     "say what happened and why, step by step: the request, the\n"
     "transfer, the body, the rules of the form, hints; the last line\n"
     "is the outcome line, and the exit status the same (one URL only;\n"
     "with --json, one object with an \"explain\" member)",
     [](CommandLine& line, const std::string&, double) { line.explain = true; }},
    {"--input", 'i', "FILE", ValueKind::kFile, 0, 0, false, "--input",
     "read the list of URLs from FILE, one a line, as - reads it\n"
     "from standard input (FILE - is standard input); the argument\n"
     "after the options is then the form, if any",
     [](CommandLine& line, const std::string& value, double) { line.inputFile = value; }},
    {"--table", 0, "FILE", ValueKind::kFile, 0, 0, false, "--table",
     "query a CSV table (FILE - is standard input): a header row\n"
     "naming the columns, then a row per query, its URL made by\n"
     "--url; writes the same table with the columns status, outcome,\n"
     "latitude, longitude, radius, coord_kind and cause appended\n"
     "(RFC 4180; UTF-8 with or without a byte-order mark; the\n"
     "input's line ends). A row with more or fewer fields than the\n"
     "header is written back as bad_row, not queried",
     [](CommandLine& line, const std::string& value, double) { line.tableFile = value; }},
    {"--url", 0, "TEMPLATE", ValueKind::kText, 0, 0, false, "a template",
     "with --table, each row's URL: {name} is the row's field of the\n"
     "column name, percent-encoded (RFC 3986's unreserved characters\n"
     "kept, every other byte %XX); {{ and }} are braces",
     [](CommandLine& line, const std::string& value, double) { line.urlTemplate = value; }},
    {"--delimiter", 0, "C", ValueKind::kText, 0, 0, false, "a delimiter",
     "with --table, the fields' delimiter: , (default), ; or tab",
     [](CommandLine& line, const std::string& value, double) {
       // TakeValue has let through only a comma, a semicolon, a tab character or the word "tab",
       // so apart from that word the first character is the whole value.
       line.delimiter = value == "tab" ? '\t' : value[0];
     }},
    {"--prefix", 0, "P", ValueKind::kText, 0, 0, false, "a prefix",
     "with --table, put P before each appended column's name (for a\n"
     "header that has a column of one of those names already)",
     [](CommandLine& line, const std::string& value, double) { line.prefix = value; }},
    {"--jobs", 'j', "N", ValueKind::kCount, 1, kMaxJobs, false, "the number of jobs",
     "with -, run up to N queries at once (1 to 64, default 1);\n"
     "the lines still come out in input order, each as soon as\n"
     "every line before it is out",
     [](CommandLine& line, const std::string&, double number) {
       line.jobs = static_cast<int>(number);
     }},
    {"--no-reuse", 0, nullptr, ValueKind::kNone, 0, 0, false, nullptr,
     "with -, give every query a connection of its own, as a program\n"
     "calling ZarnGeoQuery gets; by default each job of a list\n"
     "keeps its connection for its next query and the jobs share\n"
     "resolved names (HTTP/2 where the server offers it); a\n"
     "connection the server has closed is opened again, and each\n"
     "new one is verified in full (no TLS session is resumed); the\n"
     "lines are the same either way.\n"
     "A single URL and --explain always use a fresh connection",
     [](CommandLine& line, const std::string&, double) { line.reuse = false; }},
    {"--progress", 0, nullptr, ValueKind::kNone, 0, 0, false, nullptr,
     "with -, show the progress line on standard error (queries done,\n"
     "failed transfers, service errors, queries a second) even when\n"
     "standard error is no terminal; by default it is shown on a\n"
     "terminal only, and erased at the end",
     [](CommandLine& line, const std::string&, double) { line.progress = Progress::kOn; }},
    {"--no-progress", 0, nullptr, ValueKind::kNone, 0, 0, false, nullptr,
     "with -, never show the progress line; the last of --progress\n"
     "and --no-progress given wins",
     [](CommandLine& line, const std::string&, double) { line.progress = Progress::kOff; }},
    {"--max-time", 'm', "S", ValueKind::kSeconds, 0, kMaxTimeSeconds, true, "the time limit",
     "end each query that has not ended after S seconds (as curl -m),\n"
     "as \"timed out\", exit status 3; without it a query ends only\n"
     "after 300 s of silence",
     [](CommandLine& line, const std::string&, double number) {
       // Rounding up keeps a very short limit from becoming 0, which stands for no limit: 0.0004 s
       // is 0.4 ms and is stored as 1. The largest value allowed gives 2147483000, which still
       // fits a 32-bit long.
       line.maxMilliseconds = static_cast<long>(std::ceil(number * 1000.0));
     }},
    {"--rate", 0, "N/s", ValueKind::kRate, 1, 1000000, false, "the rate",
     "start at most N queries a second (N/s), minute (N/m) or hour\n"
     "(N/h), across all jobs and retries, evenly spread; the first\n"
     "starts at once",
     [](CommandLine& line, const std::string& value, double number) {
       line.rateCount = static_cast<long>(number);
       // The last character is known to be s, m or h by now, so what is left after the two tests
       // is the hour. "30/m" is stored as a count of 30 per 60 seconds.
       line.rateUnitSeconds = value.back() == 's' ? 1.0 : value.back() == 'm' ? 60.0 : 3600.0;
       line.rateText = value;
     }},
    {"--retry", 0, "N", ValueKind::kCount, 0, kMaxRetries, false, "the number of retries",
     "ask a query again up to N more times (0 to 100, default 0)\n"
     "while what it got may still succeed: a failed transfer (not\n"
     "a URL libcurl refuses, a body past 1 MiB, a certificate, TLS\n"
     "to a plain-http port, a tunnel the proxy's rules refused),\n"
     "--max-time, HTTP 408, 429, 502, 503 or 504, or a --retry-code;\n"
     "never a position, another service error or an unusable reply;\n"
     "the line and the exit status are the last attempt's. In a\n"
     "list, a 429 or 503 cuts the start rate of every query to that\n"
     "service (host and port) at once, and answers raise it again\n"
     "gradually, never above --rate; the progress line shows it",
     [](CommandLine& line, const std::string&, double number) {
       line.retries = static_cast<int>(number);
     }},
    {"--retry-code", 0, "C[,C...]", ValueKind::kCodes, 0, 0, false, "--retry-code",
     "service codes worth asking again: the flat form's \"errcode\",\n"
     "or the nested form's \"infocode\" when its gate failed",
     nullptr},
    {"--retry-delay", 0, "S", ValueKind::kSeconds, 0, kMaxRetryDelaySeconds, false,
     "the retry delay",
     "the first wait before asking again, in seconds (0 to 60,\n"
     "default 1), doubled each time with 20 % jitter, at most 60 s;\n"
     "a server's Retry-After (seconds or a date, at most 300 s) wins",
     [](CommandLine& line, const std::string&, double number) { line.retryDelaySeconds = number; }},
    {"--resume", 0, "FILE", ValueKind::kFile, 0, 0, false, "--resume",
     "with --json and -: FILE is the --json output of an earlier run\n"
     "over the same list; its lines with a final outcome are written\n"
     "again as they were, and only the others are queried (failed,\n"
     "timed out or interrupted transfers, what --retry would ask\n"
     "again: HTTP 429, 502, 503, 504 and --retry-code, URLs it\n"
     "lacks); the output is whole and in input order. A FILE that\n"
     "does not parse, or has lines of URLs the list lacks, is\n"
     "refused with status 64; a last line cut short (a stopped\n"
     "run) is asked again. With --table (and no --json), FILE is an\n"
     "earlier output table of the same table, its final rows kept\n"
     "byte for byte",
     [](CommandLine& line, const std::string& value, double) { line.resumeFile = value; }},
    {"--version", 0, nullptr, ValueKind::kNone, 0, 0, false, nullptr,
     "print the versions of the tool, the library, libcurl and\n"
     "the libraries of its TLS, HTTP/2 and gzip, and exit",
     [](CommandLine& line, const std::string&, double) { line.action = Action::kVersion; }},
    {"--help", 'h', nullptr, ValueKind::kNone, 0, 0, false, nullptr, "print this text and exit",
     [](CommandLine& line, const std::string&, double) { line.action = Action::kHelp; }},
};

// "-j N, --jobs N", "--rate N/s", "--json"
std::string HeadingOf(const OptionSpec& option) {
  std::string heading;
  // The value brings its own leading space, so a flag's heading ends right after its name, and an
  // option with a short name shows the value after both spellings.
  const std::string value = option.argument != nullptr ? std::string(" ") + option.argument : "";
  if (option.shortName != 0) heading = std::string("-") + option.shortName + value + ", ";
  return heading + option.name + value;
}

constexpr std::size_t kHelpColumn = 13;  // where the text of an option starts

std::string OptionsHelp() {
  std::string text;
  for (const OptionSpec& option : kOptions) {
    const std::string heading = HeadingOf(option);
    std::string lineStart = "  " + heading;
    // The heading shares a line with its text only if at least one blank fits between them. With
    // two blanks in front, that allows ten characters: "-h, --help" makes 12, plus 1 is 13, and
    // just fits, while "--no-progress" gets a line of its own.
    if (lineStart.size() + 1 <= kHelpColumn) {
      lineStart += std::string(kHelpColumn - lineStart.size(), ' ');
    } else {
      text += lineStart + "\n";
      lineStart = std::string(kHelpColumn, ' ');
    }
    const std::string help = option.help;
    // The test is <= so that an empty help text still prints its heading once. The last line has
    // no newline, so end becomes the size and start passes it, which ends the loop. A help text
    // ending in a newline would add a line of blanks.
    for (std::size_t start = 0; start <= help.size();) {
      std::size_t end = help.find('\n', start);
      if (end == std::string::npos) end = help.size();
      text += lineStart + help.substr(start, end - start) + "\n";
      // From the second line on, blanks take the heading's place, so the text stays in its column.
      lineStart = std::string(kHelpColumn, ' ');
      start = end + 1;
    }
  }
  return text;
}

const char* const kHelpBefore =
    "\n"
    "Fetches URL, reads the JSON reply in the given form (default flat) and\n"
    "prints the outcome on one line:\n"
    "  position: latitude 39.9042, longitude 116.4074, radius 550 (from \"lat\"/\"lon\")\n"
    "  no coordinates given: code 0, but no latitude and longitude texts (radius 7)\n"
    "  service error 10001\n"
    "  no usable reply (HTTP 429)\n"
    "  transfer failed: connection refused by 127.0.0.1 port 1 (libcurl 7)\n"
    "  timed out: no whole reply from 127.0.0.1 port 8080 within --max-time 5 s (libcurl 28)\n"
    "  interrupted\n"
    "With - instead of URL, reads one URL a line from standard input (blank\n"
    "lines and lines starting with # are skipped) and prints one line per URL,\n"
    "the URL, a tab, then the outcome. A short option takes its value\n"
    "attached or apart (-j4, -j 4); a long one apart or after = (--jobs=4).\n"
    "\n";

const char* const kHelpAfter =
    "\n"
    "Forms: flat (0)   {\"errcode\":0,\"lat\":\"..\",\"lon\":\"..\",\"radius\":\"..\"}\n"
    "       nested (1) {\"status\":\"1\",\"infocode\":\"10000\",\n"
    "                   \"result\":{\"location\":\"LON,LAT\",\"radius\":\"..\"}}\n"
    "       NUMBER     any int32, passed to the library as it is\n"
    "\n"
    "A single URL whose reply gives no position also gets a line on standard\n"
    "error naming the outcome and pointing at --explain; on a terminal, a\n"
    "query that has had no byte for 2 s shows how long it has waited. Ctrl-C\n"
    "ends the queries in flight: every line of a list is still written, those\n"
    "not done as \"interrupted\", and the status is 130; a second Ctrl-C ends\n"
    "the tool at once. Passwords in URLs (user:password@) are shown as ***\n"
    "wherever the tool writes for a person; output lines keep the URL.\n"
    "\n"
    "Exit status: 0 the reply gave a position; 1 no usable reply, or no\n"
    "coordinates; 2 the service answered with an error code; 3 the transfer\n"
    "failed or timed out; 64 bad arguments, or a resume file that does not\n"
    "fit the list; 74 standard input could not be read or standard output not\n"
    "written; 130 interrupted.\n"
    "With -, the highest status of all the lines (0 when there were none).\n";

bool ParseKind(const std::string& text, std::int32_t& kind) {
  if (text == "flat") {
    kind = ZARNGEO_REPLY_FLAT;
    return true;
  }
  if (text == "nested") {
    kind = ZARNGEO_REPLY_NESTED;
    return true;
  }
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Reading straight into an int32 makes a number out of that range an error, and comparing stop
  // with end refuses trailing text. "12x" still writes 12 to kind before the function returns
  // false; the callers then return a fresh CommandLine, so that 12 goes nowhere.
  const auto [stop, error] = std::from_chars(begin, end, kind);
  return error == std::errc() && stop == end && !text.empty();
}

// A number of the option's kind in its range: digits only for a count, a
// decimal number for seconds.
bool ParseNumber(const OptionSpec& option, std::string_view text, double& number) {
  // from_chars would accept a minus sign, and "-0" would then pass a lower bound of 0, as --retry
  // has. Refusing signs first keeps the input to plain numbers.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (option.kind == ValueKind::kSeconds) {
    // The fixed format does not read exponents: for "1e3" it stops at the e, short of the end, and
    // the text is refused.
    const auto [stop, error] = std::from_chars(begin, end, number, std::chars_format::fixed);
    if (error != std::errc() || stop != end) return false;
  } else {
    long long whole = 0;
    // A count too long for a long long comes back as an error here, so the cast to double below
    // sees only values that were read whole.
    const auto [stop, error] = std::from_chars(begin, end, whole);
    if (error != std::errc() || stop != end) return false;
    number = static_cast<double>(whole);
  }
  // The comparisons ask for what is allowed rather than what is not, so a NaN, which from_chars
  // can read from "nan", fails them, and infinity fails the upper bound. lowExcluded is why
  // --max-time refuses 0 while --retry-delay accepts it.
  return (option.lowExcluded ? number > option.low : number >= option.low) && number <= option.high;
}

// "10003" or "10003,10044": int32 codes, comma-separated, added to `codes`.
bool ParseRetryCodes(const std::string& text, std::vector<std::int32_t>& codes) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::size_t stopAt = comma == std::string::npos ? text.size() : comma;
    const char* begin = text.data() + start;
    const char* end = text.data() + stopAt;
    std::int32_t code = 0;
    const auto [stop, error] = std::from_chars(begin, end, code);
    // An empty piece is refused, so "10003,", ",10003" and "10003,,10044" all fail. After a
    // trailing comma start equals the size, which is still a valid position to point at.
    if (error != std::errc() || stop != end || begin == end) return false;
    // Codes are appended, so a repeated --retry-code adds to the earlier ones. Codes read before a
    // bad piece stay in the vector, but the caller gives up that CommandLine.
    codes.push_back(code);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Why `value` does not fit `option`; empty when it does, and then applied.
std::string TakeValue(const OptionSpec& option, const std::string& value, CommandLine& line) {
  double number = 0;
  const std::string range = FormatDouble(option.low) + " to " + FormatDouble(option.high);
  switch (option.kind) {
    // A flag has nothing to check and goes on to apply with an empty value and 0.
    case ValueKind::kNone:
      break;
    case ValueKind::kCount:
      if (!ParseNumber(option, value, number)) {
        return std::string(option.valueIs) + " must be " + range + ", not " + value;
      }
      break;
    case ValueKind::kSeconds:
      if (!ParseNumber(option, value, number)) {
        return std::string(option.valueIs) + " must be " +
               (option.lowExcluded ? "a number of seconds above " + FormatDouble(option.low) +
                                         ", at most " + FormatDouble(option.high)
                                   : range + " seconds") +
               ", not " + value;
      }
      break;
    case ValueKind::kRate: {
      const std::size_t slash = value.find('/');
      // Exactly one character must follow the first slash: in "20/s" the slash is at 2 and the
      // size is 4. "20/" and "1/2/s" fail that test. The order matters, since value.back() is
      // reached only once a slash was found and so the value is not empty.
      const bool unit = slash != std::string::npos && slash + 2 == value.size() &&
                        std::string_view("smh").find(value.back()) != std::string_view::npos;
      // The part before the slash goes through the digits-only branch of ParseNumber, so "/s" and
      // "0.5/s" are refused; a slower rate than one a second is written with /m or /h.
      if (!unit || !ParseNumber(option, std::string_view(value).substr(0, slash), number)) {
        return std::string(option.valueIs) + " must be N/s, N/m or N/h with N from " + range +
               ", not " + value;
      }
      break;
    }
    case ValueKind::kCodes:
      if (!ParseRetryCodes(value, line.retryCodes)) {
        return std::string(option.name) + " takes service codes, C or C,C,..., not " + value;
      }
      // The codes are already in the line, and the row has no apply function. A break here would
      // go on to call a null pointer.
      return {};
    case ValueKind::kFile:
      if (value.empty()) return std::string(option.name) + " needs a file";
      break;
    case ValueKind::kText:
      if (value.empty()) return std::string(option.name) + " needs " + option.valueIs;
      // The name is compared as a string_view because two char pointers would compare by address.
      // A tab may be given as the character itself or as the word.
      if (option.name == std::string_view("--delimiter") && value != "," && value != ";" &&
          value != "\t" && value != "tab") {
        return "the delimiter must be , ; or tab, not " + value;
      }
      break;
  }
  // Reached only when the value has passed its kind's check, which the apply functions rely on for
  // their casts and for value.back().
  option.apply(line, value, number);
  return {};
}

// The name must match in full: a shortened form such as "--js" finds nothing and is reported as
// unknown.
const OptionSpec* LongOption(std::string_view name) {
  for (const OptionSpec& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

const OptionSpec* ShortOption(char name) {
  for (const OptionSpec& option : kOptions) {
    // Rows without a short name hold 0, and the first test keeps them from ever matching.
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

// "; perhaps --json was meant" for "-json": a long option written with one dash.
std::string PerhapsMeant(const std::string& arg) {
  if (arg.size() < 3 || arg[1] == '-') return {};
  // Adds the second dash and drops anything from the first = on, so "-jobs=4" is looked up as
  // "--jobs". Without an = the whole argument is used.
  const std::string asLong = "-" + arg.substr(0, arg.find('='));
  return LongOption(asLong) != nullptr ? " (perhaps " + asLong + " was meant?)" : std::string();
}

// "-1", "-70000": a negative form number, not an option.
bool IsNegativeNumber(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' &&
         arg.find_first_not_of("0123456789", 1) == std::string::npos;
}

CommandLine UsageError(std::string problem) {
  // Starting from a new CommandLine drops the options read so far and leaves action at its
  // default, kUsageError, which is how the caller can tell a failure.
  CommandLine line;
  line.problem = std::move(problem);
  return line;
}

// "a number", "a rate, such as 20/s": what a missing value should have been.
std::string ValueWanted(const OptionSpec& option) {
  switch (option.kind) {
    case ValueKind::kCount:
      return "a number";
    case ValueKind::kSeconds:
      return "a number of seconds";
    case ValueKind::kRate:
      return "a rate, such as 20/s";
    case ValueKind::kCodes:
      return "a service code";
    case ValueKind::kFile:
      return "a file";
    case ValueKind::kText:
      return option.valueIs;
    case ValueKind::kNone:
      break;
  }
  return "a value";
}

}  // namespace

std::string HelpText() { return std::string(kSynopsis) + kHelpBefore + OptionsHelp() + kHelpAfter; }

std::vector<std::string> OptionHeadings() {
  std::vector<std::string> headings;
  for (const OptionSpec& option : kOptions) headings.push_back(HeadingOf(option));
  return headings;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" stands for the list and is an operand. Options may also come after operands. A
    // negative number counts as an operand only when one operand is already there, so "URL -1"
    // asks for form -1, while a leading "-1" is looked up as an option.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-' ||
        (operands.size() == 1 && IsNegativeNumber(arg))) {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::string value;
    // Tells an empty value from a missing one: "--input=" fails in TakeValue for want of a file,
    // instead of taking the next argument as its value.
    bool valueGiven = false;
    if (arg[1] == '-') {
      // "--name", "--name VALUE", "--name=VALUE"
      const std::size_t equals = arg.find('=');
      option = LongOption(std::string_view(arg).substr(0, equals));
      if (option == nullptr) return UsageError("unknown option " + arg);
      if (equals != std::string::npos) {
        if (option->argument == nullptr)
          return UsageError(option->name + std::string(" takes no value"));
        // The split is at the first =, so a value may contain further ones: "--prefix=a=b" gives
        // "a=b".
        value = arg.substr(equals + 1);
        valueGiven = true;
      }
    } else {
      // "-j4" and "-j 4" alike.
      option = ShortOption(arg[1]);
      if (option == nullptr) return UsageError("unknown option " + arg + PerhapsMeant(arg));
      if (arg.size() > 2) {
        // A flag takes nothing attached, and short flags cannot be bundled. "-help" finds the row
        // of -h, fails here and gets the hint that --help was meant.
        if (option->argument == nullptr) {
          return UsageError("unknown option " + arg + PerhapsMeant(arg));
        }
        value = arg.substr(2);
        valueGiven = true;
      }
    }
    if (option->argument != nullptr && !valueGiven) {
      if (i + 1 == argc) {
        return UsageError(std::string(arg) + " needs " + ValueWanted(*option));
      }
      // The next argument is taken whatever it looks like, which is what lets "--input -" name
      // standard input. "--jobs --json" therefore fails as a bad number of jobs.
      value = argv[++i];
    }
    const std::string problem = TakeValue(*option, value, line);
    // The hint helps when a long option with one dash was read as a short one: "-jobs=4" is taken
    // as -j with the value "obs=4", fails as a number and is answered with --jobs. arg still holds
    // the option as it was written, even if its value came from the next argument.
    if (!problem.empty()) return UsageError(problem + PerhapsMeant(arg));
    // Returns without reading the rest, so a mistake after --help does not matter, while one
    // before it is still reported. The checks on combinations below are skipped too.
    if (line.action == Action::kHelp || line.action == Action::kVersion) return line;
  }
  // A table run is checked and returned within this block, with url left empty, because the rules
  // below are about a URL or a list as the first operand.
  if (!line.tableFile.empty()) {
    // The table gives the URLs: what follows the options is the form, if any.
    if (!line.inputFile.empty() || (!operands.empty() && operands[0] == "-")) {
      return UsageError("a table (--table) and a list of URLs (- or --input) in one run: give one");
    }
    if (line.urlTemplate.empty()) return UsageError("--table needs --url TEMPLATE");
    if (line.explain) return UsageError("--explain takes one URL, not a table");
    if (!line.resumeFile.empty() && line.json) {
      return UsageError("--resume with --table reads an earlier output table: not with --json");
    }
    if (operands.size() > 1) return UsageError("too many arguments");
    if (operands.size() == 1 && !ParseKind(operands[0], line.kind)) {
      return UsageError("unknown reply form " + operands[0]);
    }
    line.action = Action::kQuery;
    return line;
  }
  // TakeValue refuses an empty text, so an empty urlTemplate or prefix means that the option was
  // not given.
  if (!line.urlTemplate.empty() || !line.prefix.empty() || line.delimiter != ',') {
    return UsageError("--url, --delimiter and --prefix go with --table");
  }
  // --input FILE stands where - would.
  if (!line.inputFile.empty()) operands.insert(operands.begin(), "-");
  // By now --input FILE has put a "-" in front, so "--input FILE nested" has become "-" and
  // "nested". From here on the form is the second operand in both kinds of run.
  if (operands.empty()) return UsageError("no URL given");
  if (operands.size() > 2) return UsageError("too many arguments");
  // "urls.txt" where the URL goes: a list meant, not a host name.
  if (operands[0] != "-" && operands[0].find("://") == std::string::npos) {
    std::error_code ignored;
    // The overload with an error_code reports a path that does not exist or cannot be examined as
    // false instead of throwing, and the operand then goes on as a URL.
    if (std::filesystem::is_regular_file(operands[0], ignored)) {
      return UsageError(operands[0] + " is a file, not a URL: give a list of URLs with --input " +
                        operands[0] + " (or - to read it from standard input)");
    }
  }
  if (operands.size() == 2 && !ParseKind(operands[1], line.kind)) {
    return UsageError("unknown reply form " + operands[1]);
  }
  if (line.explain && operands[0] == "-") return UsageError("--explain takes one URL, not -");
  // The numbers are tested by value, so --retry 0, which asks for no retries, is accepted together
  // with --explain.
  if (line.explain && (line.retries > 0 || line.rateCount > 0 || !line.resumeFile.empty())) {
    return UsageError("--explain tells one transfer: no --rate, --retry or --resume with it");
  }
  // This has to come after "-" was put in for --input, so that a list read from a file counts as a
  // list here as well.
  if (!line.resumeFile.empty() && (operands[0] != "-" || !line.json)) {
    return UsageError("--resume goes with --json and a list (-): it reads and writes --json lines");
  }
  line.url = operands[0];
  // Set only once every check has passed; a return before this point leaves kUsageError, apart
  // from --help, --version and a table run, which set their own action.
  line.action = Action::kQuery;
  return line;
}

}  // namespace zarngeo_cli
