// SPDX-License-Identifier: MIT
#include "query_outcome.h"

#include <algorithm>
#include <cmath>

#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "exit_status.h"
#include "geo_query_state.h"
#include "printable_text.h"
#include "transfer_cause.h"

namespace zarngeo_cli {
namespace {

// ReadJsonLine searches this table to turn a line's outcome word back into its value. An outcome
// left out here would still be written by JsonLine, but its line would be refused on reading.
constexpr Outcome kOutcomes[] = {Outcome::kPosition,       Outcome::kNoCoordinates,
                                 Outcome::kUnusableReply,  Outcome::kServiceError,
                                 Outcome::kTransferFailed, Outcome::kTimedOut,
                                 Outcome::kInterrupted};

// Failures that the same request cannot mend by waiting.
bool FinalTransferFailure(int curlCode) {
  // A code not named here counts as one that may pass, so a refused connection, for example, gives
  // false and AskAgainDecision goes on to look at the tunnel.
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_WRITE_ERROR:  // the body passed the library's cap
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_BAD_CONTENT_ENCODING:
      return true;
    default:
      return false;
  }
}

// An empty list matches no code, so without any listed codes only the transfer and the HTTP status
// can lead to a wait.
bool Listed(const std::vector<std::int32_t>& codes, std::int32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// JSON has no infinities.
std::string JsonNumber(double value) { return std::isfinite(value) ? FormatDouble(value) : "null"; }

// The result goes into the line as a bare JSON value: either null without quotes, or a string that
// brings its own.
std::string JsonTextOrNull(const std::string& text) {
  return text.empty() ? "null" : JsonString(text);
}

// The cause is null once a record was written, even for a service error, since the transfer itself
// then did its work. Secrets are masked before the text is escaped for JSON.
std::string JsonTransfer(const QueryReport& report) {
  const TransferFacts& t = report.transfer;
  const std::string cause = report.recordWritten ? std::string() : WithoutSecrets(CauseOf(report));
  // A null curlCode is how the line says that no transfer ran: ReadJsonLine sets `ran` only when
  // it finds an integer there, so the fact survives the round trip.
  if (!t.ran) {
    return R"({"curlCode":null,"curlMessage":null,"httpStatus":null,"proxy":null,"cause":)" +
           JsonTextOrNull(cause) + "}";
  }
  return R"({"curlCode":)" + std::to_string(t.curlCode) + R"(,"curlMessage":)" +
         JsonTextOrNull(t.curlMessage) + R"(,"httpStatus":)" +
         (t.httpStatus > 0 ? std::to_string(t.httpStatus) : "null") +
         // A proxy's answer to CONNECT, only when it refused the tunnel.
         (t.connectCode >= 300 ? R"(,"connectCode":)" + std::to_string(t.connectCode) : "") +
         R"(,"proxy":)" + JsonTextOrNull(WithoutSecrets(t.proxy)) + R"(,"cause":)" +
         JsonTextOrNull(cause) + "}";
}

// ", HTTP 429" for a reply whose status is not 200.
std::string HttpStatusNote(const QueryReport& report) {
  // Both 0 (no status line came) and 200 give an empty text. Otherwise the text comes bare, as
  // "HTTP 429", and ReadableOutcome adds the comma or the brackets its sentence needs.
  const long status = report.transfer.httpStatus;
  return status > 0 && status != 200 ? "HTTP " + std::to_string(status) : std::string();
}

// A service error 5 that came with HTTP 429 reads "service error 5 (HTTP 429)"; with HTTP 200 it
// is just "service error 5".
std::string ReadableOutcome(const QueryReport& report) {
  const GeoQueryResult& r = report.record;
  const std::string http = HttpStatusNote(report);
  const std::string bracketed = http.empty() ? std::string() : " (" + http + ")";
  switch (OutcomeOf(report)) {
    case Outcome::kNoCoordinates:
      // The library answers 0 and leaves both coordinates 0 when "lat" and
      // "lon" were not both there as texts: no member gave them.
      return "no coordinates given: code 0, but no latitude and longitude texts (radius " +
             std::to_string(r.radius) + (http.empty() ? "" : ", " + http) + ")";
    case Outcome::kPosition:
      return "position: latitude " + FormatDouble(r.latitude) + ", longitude " +
             FormatDouble(r.longitude) + ", radius " + std::to_string(r.radius) + " (from " +
             (r.coordKind == zarngeo::kCoordFromLocation ? R"("location")" : R"("lat"/"lon")") +
             (http.empty() ? "" : ", " + http) + ")";
    case Outcome::kUnusableReply:
      return "no usable reply" + bracketed;
    case Outcome::kServiceError:
      return "service error " + std::to_string(report.status) + bracketed;
    case Outcome::kTransferFailed:
      return "transfer failed: " + WithoutSecrets(CauseOf(report));
    case Outcome::kTimedOut:
      return "timed out: " + WithoutSecrets(CauseOf(report));
    case Outcome::kInterrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so that a compiler
  // can warn when a new outcome is not handled.
  return "transfer failed";
}

// Null stands for a missing member and for a value that is no object, so a "transfer" that is null
// or a number is passed over where FindMember would assert. The pointer leads into the document
// and lasts only as long as it does.
const rapidjson::Value* Find(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

// These words are part of the --json format and are matched letter for letter by ReadJsonLine:
// changing one makes lines written earlier unreadable for --resume.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosition:
      return "position";
    case Outcome::kUnusableReply:
      return "unusable_reply";
    case Outcome::kServiceError:
      return "service_error";
    case Outcome::kNoCoordinates:
      return "no_coordinates";
    case Outcome::kTransferFailed:
      return "transfer_failed";
    case Outcome::kTimedOut:
      return "timed_out";
    case Outcome::kInterrupted:
      return "interrupted";
  }
  return "transfer_failed";
}

// The order matters. An interrupt outranks a time limit, and both outrank the missing record. The
// status is read only after recordWritten, because -1 has two meanings: with a record it is an
// unusable reply, without one a failed transfer.
Outcome OutcomeOf(const QueryReport& report) {
  if (report.interrupted) return Outcome::kInterrupted;
  if (report.timedOut) return Outcome::kTimedOut;
  if (!report.recordWritten) return Outcome::kTransferFailed;
  if (report.status == 0) {
    return report.coordinatesGiven ? Outcome::kPosition : Outcome::kNoCoordinates;
  }
  if (report.status == -1) return Outcome::kUnusableReply;
  return Outcome::kServiceError;
}

// Several outcomes share a status: a code 0 without coordinates exits like an unusable reply, and
// a timeout like any other failed transfer.
int ExitStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosition:
      return kExitPosition;
    case Outcome::kNoCoordinates:
    case Outcome::kUnusableReply:
      return kExitUnusableReply;
    case Outcome::kServiceError:
      return kExitServiceError;
    case Outcome::kTransferFailed:
    case Outcome::kTimedOut:
      return kExitTransferFailed;
    case Outcome::kInterrupted:
      return kExitInterrupted;
  }
  return kExitTransferFailed;
}

// Decides in three steps: outcomes without a record return from the first switch, then the HTTP
// status is weighed, then the service's codes. A reply that none of these marks as passing is
// final.
AskAgain AskAgainDecision(const QueryReport& report, const std::vector<std::int32_t>& retryCodes) {
  const Outcome outcome = OutcomeOf(report);
  switch (outcome) {
    case Outcome::kInterrupted:
      return AskAgain::kInANewRun;
    case Outcome::kTimedOut:
      return AskAgain::kAfterAWait;
    case Outcome::kTransferFailed:
      // Not sent (a NUL in the line, an empty URL), or refused by libcurl
      // before it started: the same again in a new run, but the run's
      // other lines are as they were. So is a tunnel the proxy's rules
      // refused (403, 407: its configuration or a login must change, not the
      // time), and a handshake that met a server speaking no TLS. A tunnel
      // the proxy could not open because the server behind it refused is
      // asked again as a refused direct connection is.
      if (!report.transfer.ran || FinalTransferFailure(report.transfer.curlCode) ||
          PlainHttpAnsweredTls(report.transfer)) {
        return AskAgain::kInANewRun;
      }
      switch (TunnelAnswerOf(report.transfer)) {
        case TunnelAnswer::kRefused:
        case TunnelAnswer::kWantsLogin:
          return AskAgain::kInANewRun;
        default:
          return AskAgain::kAfterAWait;
      }
    // A record was written, so the transfer has nothing more to say; the reply's HTTP status and
    // codes decide below.
    case Outcome::kPosition:
    case Outcome::kNoCoordinates:
    case Outcome::kUnusableReply:
    case Outcome::kServiceError:
      break;
  }
  // The statuses that say "later": not another 4xx, whose request must
  // change, nor 500 or 501, which the same request meets again.
  switch (report.transfer.httpStatus) {
    case 408:
    case 429:
    case 502:
    case 503:
    case 504:
      return AskAgain::kAfterAWait;
    default:
      break;
  }
  // The status is compared only for a service error. A 0 or -1 in retryCodes therefore never
  // matches the library's own 0 or -1 here.
  if (outcome == Outcome::kServiceError && Listed(retryCodes, report.status)) {
    return AskAgain::kAfterAWait;
  }
  // Here the status may be -1 and tell nothing of the service's reason. With refusalCode 7 and 7
  // in retryCodes, such a reply is asked again after a wait.
  if (report.refusalCode && Listed(retryCodes, *report.refusalCode)) return AskAgain::kAfterAWait;
  return AskAgain::kNever;
}

// notQueried comes first, since a URL that was not sent has only default transfer facts to
// explain. The text is not masked here; the callers above pass it through WithoutSecrets.
std::string CauseOf(const QueryReport& report) {
  if (!report.notQueried.empty()) return "not queried, " + report.notQueried;
  return TransferCause(report.transfer, report.url);
}

// Attempts are named from the second on: 3 adds ", after 3 attempts", while 1, or the 0 of a query
// that never started, adds nothing.
std::string ReadableLine(const QueryReport& report) {
  std::string line = ReadableOutcome(report);
  if (report.attempts > 1) line += ", after " + std::to_string(report.attempts) + " attempts";
  return line;
}

std::string JsonLine(const QueryReport& report) {
  // The earlier line goes out unchanged because the report cannot rebuild it: ReadJsonLine does
  // not restore the coordinates, the radius or the proxy.
  if (!report.earlierLine.empty()) return report.earlierLine;
  const GeoQueryResult& r = report.record;
  std::string record = "null";
  if (report.recordWritten) {
    record = R"({"code":)" + std::to_string(r.code) + R"(,"coordKind":)" +
             std::to_string(r.coordKind) + R"(,"latitude":)" + JsonNumber(r.latitude) +
             R"(,"longitude":)" + JsonNumber(r.longitude) + R"(,"radius":)" +
             std::to_string(r.radius) + "}";
  }
  // refusalCode and notQueried are left out when unset, not written as null, so a reader must take
  // their absence as "none".
  return R"({"url":)" + JsonString(report.url) + R"(,"status":)" + std::to_string(report.status) +
         R"(,"outcome":")" + OutcomeName(OutcomeOf(report)) + R"(","record":)" + record +
         (report.refusalCode ? R"(,"refusalCode":)" + std::to_string(*report.refusalCode) : "") +
         (report.notQueried.empty() ? "" : R"(,"notQueried":)" + JsonString(report.notQueried)) +
         R"(,"transfer":)" + JsonTransfer(report) + R"(,"attempts":)" +
         std::to_string(report.attempts) + "}";
}

std::string ReadableUrl(const QueryReport& report) { return ReadableText(report.url); }

// A position also had a reply, but falls to false with the outcomes that had none.
bool ExplainTellsMore(const QueryReport& report) {
  switch (OutcomeOf(report)) {
    case Outcome::kNoCoordinates:
    case Outcome::kUnusableReply:
    case Outcome::kServiceError:
      return true;
    default:
      return false;
  }
}

// Every check that can refuse the line comes before `report` is touched, so a refused line leaves
// the caller's report as it was. An empty return means success.
std::string ReadJsonLine(const std::string& text, QueryReport& report) {
  rapidjson::Document object;
  object.Parse(text.data(), text.size());
  if (object.HasParseError()) {
    return std::string("not JSON (") + rapidjson::GetParseError_En(object.GetParseError()) +
           " at byte " + std::to_string(object.GetErrorOffset()) + ")";
  }
  if (!object.IsObject()) return "not a JSON object";
  const rapidjson::Value* url = Find(object, "url");
  if (url == nullptr || !url->IsString()) return "no \"url\" string";
  const rapidjson::Value* outcomeName = Find(object, "outcome");
  const Outcome* outcome = nullptr;
  if (outcomeName != nullptr && outcomeName->IsString()) {
    for (const Outcome& known : kOutcomes) {
      if (std::string(outcomeName->GetString(), outcomeName->GetStringLength()) ==
          OutcomeName(known)) {
        outcome = &known;
      }
    }
  }
  if (outcome == nullptr) return "no \"outcome\" of zarngeo-query --json";
  // Starts from defaults, so that nothing of a report read before stays, and members the line
  // lacks keep their default values.
  report = QueryReport();
  report.url.assign(url->GetString(), url->GetStringLength());
  report.earlierLine = text;
  if (const rapidjson::Value* status = Find(object, "status"); status && status->IsInt()) {
    report.status = status->GetInt();
  }
  // The members that the outcome is derived from, set so that it is the
  // outcome the line names.
  switch (*outcome) {
    case Outcome::kPosition:
      report.coordinatesGiven = true;
      report.recordWritten = true;
      report.status = 0;
      break;
    case Outcome::kNoCoordinates:
      report.recordWritten = true;
      report.status = 0;
      break;
    case Outcome::kUnusableReply:
      report.recordWritten = true;
      report.status = -1;
      break;
    case Outcome::kServiceError:
      report.recordWritten = true;
      // A missing status is still -1 here, which OutcomeOf would call an unusable reply, and 0
      // would mean no coordinates. 1 avoids both.
      if (report.status == 0 || report.status == -1) report.status = 1;
      break;
    // The defaults already say this: no record, no timeout, no interrupt.
    case Outcome::kTransferFailed:
      break;
    case Outcome::kTimedOut:
      report.timedOut = true;
      break;
    case Outcome::kInterrupted:
      report.interrupted = true;
      break;
  }
  if (const rapidjson::Value* code = Find(object, "refusalCode"); code && code->IsInt()) {
    report.refusalCode = code->GetInt();
  }
  if (const rapidjson::Value* attempts = Find(object, "attempts"); attempts && attempts->IsInt()) {
    report.attempts = attempts->GetInt();
  }
  if (const rapidjson::Value* transfer = Find(object, "transfer")) {
    // Without an integer here `ran` stays false, and AskAgainDecision then puts a failed transfer
    // off to a new run.
    if (const rapidjson::Value* code = Find(*transfer, "curlCode"); code && code->IsInt()) {
      report.transfer.ran = true;
      report.transfer.curlCode = code->GetInt();
    }
    if (const rapidjson::Value* http = Find(*transfer, "httpStatus"); http && http->IsInt()) {
      report.transfer.httpStatus = http->GetInt();
    }
    // JsonTransfer writes this only from 300 on, so the 0 left by its absence covers both a tunnel
    // that opened and none asked for.
    if (const rapidjson::Value* tunnel = Find(*transfer, "connectCode");
        tunnel && tunnel->IsInt()) {
      report.transfer.connectCode = tunnel->GetInt();
    }
    if (const rapidjson::Value* message = Find(*transfer, "curlMessage");
        message && message->IsString()) {
      report.transfer.curlMessage.assign(message->GetString(), message->GetStringLength());
    }
  }
  if (const rapidjson::Value* why = Find(object, "notQueried"); why && why->IsString()) {
    report.notQueried.assign(why->GetString(), why->GetStringLength());
  }
  return {};
}

}  // namespace zarngeo_cli
