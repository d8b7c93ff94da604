// A console reporter that also keeps each benchmark's seconds per iteration by name, for the
// ratio tables the speed programs print after their runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace krbench {

class SecondsReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> secs;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      // With repetitions, the median stands for them (the other aggregates are not times).
      if (!r.error_occurred && r.iterations > 0 && (r.run_type != Run::RT_Aggregate || r.aggregate_name == "median"))
        secs[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace krbench
