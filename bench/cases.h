// How the case files register their benchmarks and the rows of the summary.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

namespace quillane::bench {

struct RunMode {
  // A few iterations of each case, one repetition: proves that everything
  // builds and runs, and measures nothing worth reading.
  bool quick = false;
};

// One row of the summary: the project's benchmark beside its floor.
struct CaseRow {
  std::string title;
  std::string project;             // benchmark name of the project's work
  std::string floor;               // benchmark name of the floor; empty when none
  std::optional<double> max_ratio;  // the goal for project / floor
  std::optional<double> period_ms;  // a period the project's median must stay under
};

void AddRow(CaseRow row);
// A line printed under the table (a measurement that is not a time).
void AddNote(std::string note);

// How a benchmark repeats in a full run: iterations 0 lets the library pick
// as many as fill its minimum time.
struct Repeats {
  int iterations = 0;
  int repetitions = 15;
};

// Registers a benchmark timed in real time, in milliseconds. A quick run
// does two iterations once; a full run repeats as told and reports the
// median, mean and spread.
benchmark::internal::Benchmark* AddBenchmark(const RunMode& mode, const std::string& name,
                                             std::function<void(benchmark::State&)> body,
                                             Repeats repeats = {});

void RegisterPageCases(const RunMode& mode);
void RegisterBookCases(const RunMode& mode);
// Needs the application object: the window cases make windows.
void RegisterViewCases(const RunMode& mode);

}  // namespace quillane::bench
