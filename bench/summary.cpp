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
  std::snprintf(text, sizeof text, format, value);
  return text;
}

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
  b->UseRealTime()->Unit(benchmark::kMillisecond);
  if (mode.quick) {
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
  return it == median_ms_.end() ? -1 : it->second;
}

const std::string& SummaryReporter::Failure(const std::string& name) const {
  static const std::string none;
  const auto it = failures_.find(name);
  return it == failures_.end() ? none : it->second;
}

bool PrintSummary(const SummaryReporter& results, bool quick, std::ostream& out) {
  bool all_met = true;
  out << "\n" << Pad("case", 22) << Pad("project ms", 13) << Pad("floor ms", 12)
      << Pad("ratio", 9) << Pad("goal", 20) << "verdict\n";
  for (const CaseRow& row : Rows()) {
    const double project = results.MedianMs(row.project);
    const double floor = row.floor.empty() ? -1 : results.MedianMs(row.floor);
    std::string ratio_text = "-", goal_text, verdict;
    bool met = project >= 0 && (row.floor.empty() || floor > 0);
    if (!results.Failure(row.project).empty() ||
        (!row.floor.empty() && !results.Failure(row.floor).empty())) {
      verdict = "failed: " + results.Failure(row.project) + results.Failure(row.floor);
      met = false;
    } else if (project < 0) {
      verdict = "not run";
    }
    if (met && floor > 0) ratio_text = Format("%.2f", project / floor);
    if (row.max_ratio) {
      goal_text = "<= " + Format("%.2f", *row.max_ratio);
      if (met && project / floor > *row.max_ratio) met = false;
    }
    if (row.period_ms) {
      if (!goal_text.empty()) goal_text += ", ";
      goal_text += "< " + Format("%.0f", *row.period_ms) + " ms";
      if (met && project >= *row.period_ms) met = false;
    }
    if (verdict.empty()) {
      verdict = quick ? "(quick run: not judged)" : met ? "met" : "MISSED";
      if (row.period_ms && project >= 0)
        verdict += Format(", %.1f%% of the period", 100 * project / *row.period_ms);
    }
    if (!quick && !met) all_met = false;
    out << Pad(row.title, 22) << Pad(project < 0 ? "-" : Format("%.3f", project), 13)
        << Pad(floor < 0 ? "-" : Format("%.3f", floor), 12) << Pad(ratio_text, 9)
        << Pad(goal_text, 20) << verdict << "\n";
  }
  for (const std::string& note : Notes()) out << note << "\n";
  return all_met;
}

}  // namespace quillane::bench
