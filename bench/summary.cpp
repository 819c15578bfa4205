/*
 * Keeps the rows and notes the case files add in function-local lists, registers benchmarks with
 * their timing settings, and turns the results into the closing table. Registration comes first;
 * then SummaryReporter records each benchmark's median and any error as the console reporter
 * prints it, and PrintSummary reads both afterwards. Judge settles each row's ratio, goal and
 * verdict, and PrintSummary folds them into whether every shown case ran and every goal was met.
 */
#include "bench/summary.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace quillane::bench {
namespace {

std::vector<CaseRow>& Rows() {
  static std::vector<CaseRow> rows;
  return rows;
}

std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

std::string Format(const char* format, double value) {
  char text[64];
  // Output longer than 63 characters is cut.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Text already at or past the width is kept whole, pushing later columns right.
std::string Pad(std::string text, size_t width) {
  // Column widths count bytes; every text here is ASCII.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

void AddRow(CaseRow row) { Rows().push_back(std::move(row)); }
void AddNote(std::string note) { Notes().push_back(std::move(note)); }

benchmark::internal::Benchmark* AddBenchmark(const RunMode& mode, const std::string& name,
                                             std::function<void(benchmark::State&)> body,
                                             Repeats repeats) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), std::move(body));
  // Wall-clock time, so waits on disk or on a child process count.
  b->UseRealTime()->Unit(benchmark::kMillisecond);
  if (mode.quick) {
    // Quick runs have one repetition and so no aggregates; ReportRuns then takes the single run's
    // time as the median.
    b->Iterations(2)->Repetitions(1);
  } else {
    if (repeats.iterations > 0) b->Iterations(repeats.iterations);
    b->Repetitions(repeats.repetitions)->DisplayAggregatesOnly(true);
  }
  return b;
}

SummaryReporter::SummaryReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    const std::string& name = run.run_name.function_name;
    if (run.error_occurred) {
      failures_[name] = run.error_message;
      continue;
    }
    // Time in the run's unit divided by that unit's multiplier gives seconds: 2.5 at the
    // millisecond unit is 0.0025 s, then 2.5 ms.
    const double ms = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "median") median_ms_[name] = ms;
    } else if (run.repetitions <= 1) {
      median_ms_[name] = ms;
    }
  }
}

double SummaryReporter::MedianMs(const std::string& name) const {
  const auto it = median_ms_.find(name);
  // -1 means no result; callers test for a negative value.
  return it == median_ms_.end() ? -1 : it->second;
}

const std::string& SummaryReporter::Failure(const std::string& name) const {
  // A static empty string keeps the returned reference valid.
  static const std::string none;
  const auto it = failures_.find(name);
  return it == failures_.end() ? none : it->second;
}

namespace {

// One row's printed cells and what they mean for the run.
struct JudgedRow {
  bool shown = true;  // false when the filter left out both sides
  bool failed = false;
  bool met = false;
  std::string ratio = "-", goal, verdict;
};

std::string GoalText(const CaseRow& row) {
  std::string goal;
  // For 1.5 and 40 ms the goal reads "<= 1.50, < 40 ms".
  if (row.max_ratio) goal = "<= " + Format("%.2f", *row.max_ratio);
  if (row.period_ms) {
    if (!goal.empty()) goal += ", ";
    goal += "< " + Format("%.0f", *row.period_ms) + " ms";
  }
  return goal;
}

JudgedRow Judge(const CaseRow& row, double project, double floor,
                const SummaryReporter& results, bool quick) {
  JudgedRow judged;
  judged.goal = GoalText(row);
  // An error on either side fails the row before any timing is looked at.
  const std::string failure =
      results.Failure(row.project) + (row.floor.empty() ? "" : results.Failure(row.floor));
  if (!failure.empty()) {
    judged.failed = true;
    judged.verdict = "failed: " + failure;
    return judged;
  }
  const bool has_floor = !row.floor.empty();
  // Both sides missing, as when a filter left them out: the row is hidden.
  if (project < 0 && floor < 0) {
    judged.shown = false;
    return judged;
  }
  // One side missing leaves met false without failing; a zero floor counts as missing, so the
  // ratio never divides by zero.
  if (project < 0 || (has_floor && floor <= 0)) {
    judged.verdict = "half run";
    return judged;
  }
  judged.met = true;
  if (has_floor) {
    judged.ratio = Format("%.2f", project / floor);
    // Project 3.0 over floor 2.0 gives 1.50, which meets a 1.5 goal since only a larger ratio
    // misses.
    if (row.max_ratio && project / floor > *row.max_ratio) judged.met = false;
  }
  // The period is strict: a median equal to it misses.
  if (row.period_ms && project >= *row.period_ms) judged.met = false;
  judged.verdict = quick ? "(quick run: not judged)" : judged.met ? "met" : "MISSED";
  // Project 12 against a 40 ms period prints 30.0%.
  if (row.period_ms) judged.verdict += Format(", %.1f%% of the period", 100 * project / *row.period_ms);
  return judged;
}

}  // namespace

SummaryVerdict PrintSummary(const SummaryReporter& results, bool quick, std::ostream& out) {
  SummaryVerdict verdict;
  out << "\n" << Pad("case", 22) << Pad("project ms", 13) << Pad("floor ms", 12)
      << Pad("ratio", 9) << Pad("goal", 20) << "verdict\n";
  for (const CaseRow& row : Rows()) {
    const double project = results.MedianMs(row.project);
    const double floor = row.floor.empty() ? -1 : results.MedianMs(row.floor);
    const JudgedRow judged = Judge(row, project, floor, results, quick);
    if (!judged.shown) continue;
    if (judged.failed) verdict.all_ran = false;
    // A half-run row clears all_met too; quick runs never clear it.
    if (!quick && !judged.met) verdict.all_met = false;
    out << Pad(row.title, 22) << Pad(project < 0 ? "-" : Format("%.3f", project), 13)
        << Pad(floor < 0 ? "-" : Format("%.3f", floor), 12) << Pad(judged.ratio, 9)
        << Pad(judged.goal, 20) << judged.verdict << "\n";
  }
  // Notes follow the table in the order they were added.
  for (const std::string& note : Notes()) out << note << "\n";
  return verdict;
}

}  // namespace quillane::bench
