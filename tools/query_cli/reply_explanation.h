// SPDX-License-Identifier: MIT
// What the library makes of a reply body, told step by step as its parse and
// its rules report them: the parse with RapidJSON's own error and offset,
// then the rules of the reply form member by member. Nothing here applies a
// rule: each line is a step the library took.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_REPLY_EXPLANATION_H
#define ZARNGEO_TOOLS_QUERY_CLI_REPLY_EXPLANATION_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geo_query_state.h"
#include "reply/reply_parse.h"
#include "reply/reply_rules.h"

namespace zarngeo_cli {

struct ReplyExplanation {
  // Memory ran out, the library's or the telling's: the library then
  // answers -1 and leaves the record alone, or the telling is cut short.
  bool outOfMemory = false;
  zarngeo::ReplyParse parse;
  std::string parseMessage;  // RapidJSON's words for parse.errorCode
  // The record as the steps below tell it.
  GeoQueryResult told{};
  std::vector<std::string> body;   // what the body is, for a person
  std::vector<std::string> rules;  // one line a step, the record last
  std::vector<std::string> hints;  // common mistakes that explain the outcome
  // What the service said: the root's members with string or number values.
  std::vector<std::string> members;
  std::size_t membersLeftOut = 0;  // past the first kShownMembers
};

// Root members shown of a reply.
constexpr std::size_t kShownMembers = 8;

// Observes the parse and the rules of one reply in `form`; `body` is the whole
// body as the transfer joined it, and must outlive the interpretation. With
// `telling`, each step is put in words (explanation); the facts of the
// record (coordinatesGiven, refusalCode) are kept either way.
class ReplyTeller final : public zarngeo::ParseObserver, public zarngeo::RulesObserver {
 public:
  ReplyTeller(const std::string& body, std::int16_t form, bool telling = true) noexcept;

  void OnOtherValue(const zarngeo::ReplyMember& member,
                    const zarngeo::OtherValue& value) noexcept override;
  void OnParsed(const zarngeo::ReplyParse& parse, const zarngeo::ReplyMembers& members,
                bool rootIsObject) noexcept override;
  void OnRuleStep(const zarngeo::RuleStep& step) noexcept override;
  void OnRootScalar(const zarngeo::RootScalar& member) noexcept override;

  // After the interpretation: the last hint and the told record's line.
  void Finish() noexcept;

  [[nodiscard]] const ReplyExplanation& explanation() const noexcept { return explanation_; }
  // Both coordinates came from texts: "lat" and "lon", or "location".
  [[nodiscard]] bool coordinatesGiven() const noexcept { return coordinatesGiven_; }
  // A nested reply's gate failed and its "infocode" held this integer: the
  // service's own code for the refusal, which the library's -1 does not carry.
  [[nodiscard]] std::optional<std::int32_t> refusalCode() const noexcept { return refusalCode_; }

 private:
  [[nodiscard]] std::string Describe(const zarngeo::ReplyMember& member) const;
  [[nodiscard]] std::string Step(const char* name, const zarngeo::ReplyMember& member) const;
  [[nodiscard]] bool IsNumber(const zarngeo::ReplyMember& member) const;
  void Tell(const zarngeo::RuleStep& step);
  void NumbersHint();
  void OtherFormHint();

  const std::string& body_;
  std::int16_t form_;
  bool telling_;
  ReplyExplanation explanation_;
  bool coordinatesGiven_ = false;
  std::optional<std::int32_t> refusalCode_;
  // Valid from the parse's end to the rules' end.
  const zarngeo::ReplyMembers* members_ = nullptr;
  std::vector<std::pair<const zarngeo::ReplyMember*, zarngeo::OtherValue>> otherValues_;
  int coordinateTexts_ = 0;
};

// "code 0, coordKind 0, latitude 39.9042, longitude 116.4074, radius 550"
std::string DescribeRecord(const GeoQueryResult& record);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_REPLY_EXPLANATION_H
