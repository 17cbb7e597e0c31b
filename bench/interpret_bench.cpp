// SPDX-License-Identifier: MIT
// The reply interpreter (parse, rules and number conversion) against a plain
// RapidJSON parse of the same text into a default Document with the default
// flags, on typical replies and on large ones. Both report heap allocations
// per iteration ("allocs"). interpret/paired alternates blocks of the two in
// one loop, timing each block, so both meet the same machine load ("ratio" is
// interpreter time over parse time). reply_path takes the whole way of a body
// through the library, joined in a fresh body buffer from 16 KiB pieces as
// libcurl hands them over and then interpreted: its "allocs" are all the heap
// allocations a query makes of its own for that reply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "allocation_counter.h"
#include "geo_query_state.h"
#include "reply/interpret_reply.h"
#include "reply/reply_sink.h"
#include "sample_replies.h"

namespace {

struct ReplyCase {
  std::string name;
  std::int16_t form;
  std::string text;
};

std::vector<ReplyCase> ReplyCases() {
  return {
      {"flat", zarngeo::kReplyFormFlat, std::string(zarngeo_sample::kTypicalFlatReply)},
      {"nested", zarngeo::kReplyFormNested, std::string(zarngeo_sample::kTypicalNestedReply)},
      {"sized_1000", zarngeo::kReplyFormFlat, zarngeo_sample::SizedFlatReply(1000)},
      {"sized_4000", zarngeo::kReplyFormFlat, zarngeo_sample::SizedFlatReply(4000)},
      {"sized_16KiB", zarngeo::kReplyFormFlat,
       zarngeo_sample::SizedFlatReply(std::size_t{16} * 1024)},
      {"sized_1MiB", zarngeo::kReplyFormFlat,
       zarngeo_sample::SizedFlatReply(std::size_t{1024} * 1024)},
  };
}

void SetCounters(benchmark::State& state, const ReplyCase& reply, std::size_t allocations) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["allocs"] = static_cast<double>(allocations) / iterations;
  state.counters["bytes"] = static_cast<double>(reply.text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.text.size()));
}

// The interpreter parses in place, so every round starts from a fresh copy of
// the text in a buffer made once, as the joined body would be.
void Interpret(benchmark::State& state, const ReplyCase& reply) {
  std::vector<char> body(reply.text.size() + 1);
  zarngeo::GeoQueryState outcome;
  outcome.replyForm = reply.form;
  const std::size_t before = zarngeo_bench::AllocationsOnThisThread();
  for (auto _ : state) {
    std::memcpy(body.data(), reply.text.c_str(), body.size());
    const bool interpreted = zarngeo::InterpretReply(body.data(), outcome);
    benchmark::DoNotOptimize(interpreted);
    benchmark::DoNotOptimize(outcome);
  }
  const std::size_t allocations = zarngeo_bench::AllocationsOnThisThread() - before;
  if (outcome.record.code != 0) state.SkipWithError("the reply did not interpret as a position");
  SetCounters(state, reply, allocations);
}

void ReplyPath(benchmark::State& state, const ReplyCase& reply) {
  constexpr std::size_t kPiece = std::size_t{16} * 1024;  // CURL_MAX_WRITE_SIZE
  zarngeo::GeoQueryState outcome;
  outcome.replyForm = reply.form;
  bool failed = false;
  const std::size_t before = zarngeo_bench::AllocationsOnThisThread();
  for (auto _ : state) {
    zarngeo::ReplyBuffer body;
    for (std::size_t at = 0; at < reply.text.size(); at += kPiece) {
      failed |= !body.Append(reply.text.data() + at, std::min(kPiece, reply.text.size() - at));
    }
    failed |= !zarngeo::InterpretReply(body.TerminatedText(), outcome) || outcome.record.code != 0;
    benchmark::DoNotOptimize(outcome);
  }
  const std::size_t allocations = zarngeo_bench::AllocationsOnThisThread() - before;
  if (failed) state.SkipWithError("the reply did not arrive or interpret as a position");
  SetCounters(state, reply, allocations);
}

void RapidJsonParse(benchmark::State& state, const ReplyCase& reply) {
  const std::size_t before = zarngeo_bench::AllocationsOnThisThread();
  bool failed = false;
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(reply.text.c_str());
    failed |= document.HasParseError();
    benchmark::DoNotOptimize(document);
  }
  const std::size_t allocations = zarngeo_bench::AllocationsOnThisThread() - before;
  if (failed) state.SkipWithError("the reply did not parse");
  SetCounters(state, reply, allocations);
}

void PairedInterpretAndParse(benchmark::State& state, const ReplyCase& reply) {
  using Clock = std::chrono::steady_clock;
  // Blocks of about 64 KiB of text, so the clock's own cost disappears.
  const std::size_t block = std::max<std::size_t>(1, (std::size_t{64} << 10) / reply.text.size());
  std::vector<char> body(reply.text.size() + 1);
  zarngeo::GeoQueryState outcome;
  outcome.replyForm = reply.form;
  Clock::duration interpreting{};
  Clock::duration parsing{};
  bool failed = false;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < block; ++i) {
      std::memcpy(body.data(), reply.text.c_str(), body.size());
      failed |= !zarngeo::InterpretReply(body.data(), outcome) || outcome.record.code != 0;
    }
    const Clock::time_point middle = Clock::now();
    for (std::size_t i = 0; i < block; ++i) {
      rapidjson::Document document;
      document.Parse(reply.text.c_str());
      failed |= document.HasParseError();
      benchmark::DoNotOptimize(document);
    }
    interpreting += middle - start;
    parsing += Clock::now() - middle;
  }
  if (failed) state.SkipWithError("the reply did not interpret or parse");
  const double each = static_cast<double>(state.iterations()) * static_cast<double>(block);
  const auto nanos = [each](Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / each;
  };
  state.counters["interpret_ns"] = nanos(interpreting);
  state.counters["parse_ns"] = nanos(parsing);
  state.counters["ratio"] = nanos(interpreting) / nanos(parsing);
  state.counters["bytes"] = static_cast<double>(reply.text.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  static const std::vector<ReplyCase> cases = ReplyCases();
  for (const ReplyCase& reply : cases) {
    benchmark::RegisterBenchmark(("interpret/" + reply.name).c_str(),
                                 [&reply](benchmark::State& state) { Interpret(state, reply); });
    benchmark::RegisterBenchmark(
        ("rapidjson/" + reply.name).c_str(),
        [&reply](benchmark::State& state) { RapidJsonParse(state, reply); });
    benchmark::RegisterBenchmark(
        ("interpret/paired/" + reply.name).c_str(),
        [&reply](benchmark::State& state) { PairedInterpretAndParse(state, reply); });
    benchmark::RegisterBenchmark(("reply_path/" + reply.name).c_str(),
                                 [&reply](benchmark::State& state) { ReplyPath(state, reply); });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
