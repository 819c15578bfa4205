// The closing table: each case's median beside its floor's, and the ratio.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/cases.h"

namespace quillane::bench {

// The console's report, plus the median of every benchmark for the summary:
// the median aggregate when there were repetitions, else the one run's time.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only when the output is a terminal.
  SummaryReporter();
  void ReportRuns(const std::vector<Run>& runs) override;

  // Median in milliseconds; negative when the benchmark did not report one.
  double MedianMs(const std::string& name) const;
  const std::string& Failure(const std::string& name) const;

 private:
  std::map<std::string, double> median_ms_;
  std::map<std::string, std::string> failures_;
};

struct SummaryVerdict {
  bool all_ran = true;  // no case or floor stopped with an error
  bool all_met = true;  // and every goal was met (never judged in a quick run)
};

// Prints the rows and notes registered so far.
SummaryVerdict PrintSummary(const SummaryReporter& results, bool quick, std::ostream& out);

}  // namespace quillane::bench
