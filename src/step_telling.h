// SPDX-License-Identifier: MIT
// How each stage of a query tells what it did. A stage is written once, over
// the type of its teller: it takes a step (changes its state once), then
// calls Tell(teller, step). The library's own queries run with Silent, whose
// Tell is empty and compiles away, as curl's infof does in a build without
// verbose strings; zarngeo-query runs the same code with Told, whose Tell
// hands the step to the observer of its stage. Each stage is therefore built
// twice, and the tests and the fuzzer hold both builds to the same record.
//
// Each stage declares its steps and Tell(const Told&, const Step&) beside
// them; a step without one does not compile in the observed build.
#ifndef ZARNGEO_SRC_STEP_TELLING_H
#define ZARNGEO_SRC_STEP_TELLING_H

namespace zarngeo {

class QueryObserver;
class TransferObserver;
class ParseObserver;
class RulesObserver;

// The library's own teller: nobody is told anything.
struct Silent {};
inline constexpr Silent kSilent{};

template <typename Step>
constexpr void Tell(const Silent& /*teller*/, const Step& /*step*/) noexcept {}

// The observers of one query's stages; a stage nobody watches has none.
// Observers only watch: what changes a transfer is its TransferSteering
// (query/query_transfer.h).
struct Told {
  QueryObserver* query = nullptr;
  TransferObserver* transfer = nullptr;
  ParseObserver* parse = nullptr;
  RulesObserver* rules = nullptr;
};

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_STEP_TELLING_H
