// Console reporter that also keeps each benchmark's aggregates (median, and p95 where a
// benchmark computes it), so a benchmark program can print its ratios against the baseline
// measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace quillfern::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name.empty()) continue;
      aggregates[run.aggregate_name][run.run_name.str()] = run.GetAdjustedRealTime();
      if (run.aggregate_name == "median") medians[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of `name`/`arg` run with 5 repetitions, in ms; 0 when it did not run.
  double median(const std::string& name, long arg) const {
    auto it = medians.find(name + "/" + std::to_string(arg) + "/repeats:5");
    return it == medians.end() ? 0.0 : it->second;
  }
  // An aggregate of a run by its full name ("BM_X/1/2/repeats:20"); 0 when it did not run.
  double aggregate(const std::string& kind, const std::string& run) const {
    auto k = aggregates.find(kind);
    if (k == aggregates.end()) return 0.0;
    auto it = k->second.find(run);
    return it == k->second.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> medians;  // run name -> median real time, in ms
  std::map<std::string, std::map<std::string, double>> aggregates;  // kind -> run -> time
};

// The 95th percentile of the repetitions, for ComputeStatistics.
inline double percentile95(const std::vector<double>& v) {
  if (v.empty()) return 0.0;
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  const auto at = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(s.size()))) - 1;
  return s[std::min(at, s.size() - 1)];
}

}  // namespace quillfern::bench
