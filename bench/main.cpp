// Runs every case beside its floor and closes with the summary table.
//   quillane_bench [--quick] [Google Benchmark flags]
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/cases.h"
#include "bench/summary.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  quillane::bench::RunMode mode;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--quick") == 0) {
      mode.quick = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  // Interleaving the repetitions of every case and floor spreads the
  // machine's slow moments over both sides of each ratio.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!mode.quick) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  // The window cases draw on Qt's offscreen platform unless told otherwise.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  quillane::toolkit::Application app(count, args.data());

  quillane::bench::RegisterPageCases(mode);
  quillane::bench::RegisterViewCases(mode);
  quillane::bench::RegisterBookCases(mode);

  quillane::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const quillane::bench::SummaryVerdict verdict =
      quillane::bench::PrintSummary(reporter, mode.quick, std::cout);
  // A missed goal is the table's news, not a failure of the run; a case that
  // could not run is.
  if (!verdict.all_ran) {
    std::cerr << "some cases did not run\n";
    return 1;
  }
  return 0;
}
